// What the command line says about an update, as values: each becomes one
// JSON object on a line of its own (--json, and what a child process tells
// its parent), or a line for a person. The fields are listed in the README.
// Platform-free.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

// {"event": <name>, "port": <port>, ...}: every event names its port ("" when
// the scan has not found one yet).
nlohmann::json Event(const char* name, const std::string& port);
// Text of the product's own (Windows-1252) as UTF-8, for JSON and the terminal.
std::string Utf8Of(const std::string& cp1252);
// A name from the system (a path, a port's name) as UTF-8, its stray bytes
// replaced as in the reports and their index.
std::string NameOf(const std::string& name);
// The event as one line of JSON. Never throws: a text that slipped through
// unconverted has its stray bytes replaced.
std::string Line(const nlohmann::json& event);
