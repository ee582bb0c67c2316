// Label texts: the "__" shortcut marker and line breaks, for display.
//
// Owns nothing; toolkit-free string rules used by the Qt backend when it puts a
// label on a widget or a text into the log. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace ui::labels {

// "__X" (X not '_') marks X as the keyboard shortcut. Returns the label in the
// toolkit's mnemonic notation: the marker becomes "&", a literal "&" becomes "&&".
std::string ToMnemonic(std::string_view label);
// The label as plain text: the marker removed, "&" kept.
std::string StripMarker(std::string_view label);
// "\r\n" and a lone "\r" become "\n", for display of device text.
std::string NormaliseLineBreaks(std::string_view text);

} // namespace ui::labels
