#include "cli/events.h"

#include "ui/cp1252.h"

nlohmann::json Event(const char* name, const std::string& port)
{
    return nlohmann::json{{"event", name}, {"port", port}};
}

std::string Utf8Of(const std::string& cp1252) { return ui::cp1252::ToUtf8(cp1252); }
