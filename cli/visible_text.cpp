/*
 * Copies UTF-8 text byte by byte, writing control characters as visible escapes.
 */
#include "cli/visible_text.h"

#include <cstdio>

namespace {

void AppendEscape(std::string& out, unsigned value)
{
    // Four characters and the terminator fit, since both callers pass one byte's value.
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02x", value);
    out += text;
}

} // namespace

std::string Visible(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
            AppendEscape(out, c);
        } else if (c == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            // C2 9B gives "\x9b": the second byte equals the code point, and ++i consumes it.
            AppendEscape(out, static_cast<unsigned char>(utf8[++i])); // U+0080..U+009F
        } else {
            out += utf8[i];
        }
    }
    return out;
}
