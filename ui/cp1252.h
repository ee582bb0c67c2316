// Windows-1252 <-> Unicode conversion for every text the panel layer shows.
//
// Owns: the code page table. Toolkit-free; called by the user-interface file
// reader (UTF-8 file texts become Windows-1252) and by the Qt backend (every
// Windows-1252 text becomes Unicode for display). Pure functions, any thread.
//
// Every byte 0x00-0xFF maps to one code point. The five bytes the code page
// leaves undefined (0x81 0x8D 0x8F 0x90 0x9D) map to the C1 control of the same
// value, so any byte string survives a round trip.
#pragma once

#include <string>
#include <string_view>

namespace ui::cp1252 {

// The code point of one Windows-1252 byte.
char32_t ToUnicode(unsigned char byte);
// The Windows-1252 byte of a code point, or -1 if the code page has none.
int FromUnicode(char32_t codePoint);

// Windows-1252 bytes to UTF-8.
std::string ToUtf8(std::string_view bytes);
// UTF-8 to Windows-1252. Returns false if the input is not valid UTF-8 or holds
// a character the code page cannot represent; `out` then holds '?' in its place.
bool FromUtf8(std::string_view utf8, std::string* out);

} // namespace ui::cp1252
