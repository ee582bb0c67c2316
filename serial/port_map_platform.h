// Inside the port map: what each platform supplies to port_map.cpp
// (port_map_posix.cpp, port_map_win32.cpp).
#pragma once

#include <string>

// The device behind `port` (FIRST_PORT..LAST_PORT) when no port map file moves it; "" = none.
std::string DefaultPortPath(int port);
// The complaint about a line that is not "COMn = name" or "COMn = none".
extern const char* const PORT_MAP_LINE_FORM;
// Whether `value` (not empty, not "none") may name a device; if not, `why` says so.
bool IsPortDeviceName(const std::string& value, std::string& why);
