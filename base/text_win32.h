// Text at the Win32 boundary: the system's wide (UTF-16) strings and the
// loader's own, which hold paths in UTF-8 on Windows.
#pragma once

#include <string>
#include <string_view>

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view wide);
// UTF-8 to UTF-16; a byte that is not UTF-8 becomes U+FFFD.
std::wstring WideFromUtf8(std::string_view utf8);

// The system's own words for a Win32 error code (FormatMessageW), in UTF-8,
// in the style of strerror: one line, no closing full stop. "error N" when the
// system has no text for it.
std::string SystemErrorText(unsigned long error);
