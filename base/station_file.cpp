/*
 * Turns the station file's text into keys, bays and flags, one line at a time. Each line is
 * trimmed and split into a first word, which picks the setting, and the rest. A line that does not
 * fit adds a problem with its number instead of a setting, and parsing goes on, so one pass
 * returns both.
 */
#include "base/station_file.h"

namespace {

// The carriage return counts as a blank, so Trim also removes it from lines that end in CRLF.
bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trim(std::string_view text)
{
    while (!text.empty() && Blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && Blank(text.back()))
        text.remove_suffix(1);
    return text;
}

// The first word of `line` and the rest after it, trimmed.
std::string_view FirstWord(std::string_view line, std::string_view* rest)
{
    std::size_t end = 0;
    while (end < line.size() && !Blank(line[end]))
        ++end;
    *rest = Trim(line.substr(end));
    return line.substr(0, end);
}

bool OneWord(std::string_view text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (Blank(c))
            return false;
    return true;
}

} // namespace

StationFile ParseStationFile(std::string_view text)
{
    StationFile station;
    int number = 0;
    while (!text.empty()) {
        // Counted before blank and comment lines are skipped, so a reported number matches the
        // line's place in the file.
        ++number;
        const std::size_t end = text.find('\n');
        const std::string_view line = Trim(text.substr(0, end));
        // The last line may have no newline: end + 1 would then wrap to 0, nothing would be
        // removed and the loop would not end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#')
            continue;
        std::string_view rest;
        const std::string_view word = FirstWord(line, &rest);
        auto problem = [&](const std::string& what) { station.problems.push_back({number, what}); };
        if (word == "trusted-key") {
            if (rest.empty())
                problem("trusted-key names no file or key");
            else
                station.trustedKeys.emplace_back(rest);
        } else if (word == "revoked-key") {
            if (!OneWord(rest))
                problem("revoked-key wants one key id");
            else
                station.revokedKeys.emplace_back(rest);
        } else if (word == "allow-unsigned") {
            if (!rest.empty())
                problem("allow-unsigned takes nothing after it");
            else
                station.allowUnsigned = true;
        } else if (word == "bay") {
            // The first "=" splits the line: "bay A = x=y" gives the name "A" and the location
            // "x=y". Without one both stay empty and the line is reported.
            const std::size_t equals = rest.find('=');
            const std::string_view name =
                equals == std::string_view::npos ? std::string_view{} : Trim(rest.substr(0, equals));
            const std::string_view location =
                equals == std::string_view::npos ? std::string_view{} : Trim(rest.substr(equals + 1));
            if (!OneWord(name) || location.empty())
                problem("a bay is written \"bay NAME = LOCATION\"");
            else
                station.bays.push_back({std::string(name), std::string(location)});
        } else {
            problem("unknown setting \"" + std::string(word) + "\"");
        }
    }
    return station;
}
