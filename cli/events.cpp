/*
 * Builds update events as JSON values and serializes them, converting text to UTF-8.
 */
#include "cli/events.h"

#include "report/update_report.h"
#include "ui/cp1252.h"

nlohmann::json Event(const char* name, const std::string& port)
{
    return nlohmann::json{{"event", name}, {"port", port}};
}

std::string Utf8Of(const std::string& cp1252) { return ui::cp1252::ToUtf8(cp1252); }

std::string NameOf(const std::string& name) { return Utf8Replaced(name); }

std::string Line(const nlohmann::json& event)
{
    // Indent -1 keeps it on one line; breaks inside strings are escaped.
    return event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
