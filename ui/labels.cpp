// Shortcut-marker and line-break rules for displayed labels and texts.
#include "ui/labels.h"

namespace ui::labels {
namespace {

// True only where a character other than '_' follows the pair, so "A__" has no marker. In "___A"
// index 0 fails and index 1 matches, giving "_&A" in ToMnemonic.
bool MarkerAt(std::string_view s, std::size_t i)
{
    return i + 2 < s.size() && s[i] == '_' && s[i + 1] == '_' && s[i + 2] != '_';
}

} // namespace

std::string ToMnemonic(std::string_view label)
{
    std::string out;
    out.reserve(label.size() + 2);
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (MarkerAt(label, i)) {
            out += '&';
            ++i; // the second underscore; the letter follows as itself
        } else if (label[i] == '&') {
            // Doubled so that the toolkit shows it instead of taking it for a marker: "R&D __Log"
            // becomes "R&&D &Log".
            out += "&&";
        } else {
            out += label[i];
        }
    }
    return out;
}

std::string StripMarker(std::string_view label)
{
    std::string out;
    out.reserve(label.size());
    for (std::size_t i = 0; i < label.size(); ++i) {
        if (MarkerAt(label, i))
            ++i;
        else
            out += label[i];
    }
    return out;
}

std::string NormaliseLineBreaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            // The '\n' of a pair is skipped, as its break is already written: "a\r\n\rb" becomes
            // "a\n\nb".
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

} // namespace ui::labels
