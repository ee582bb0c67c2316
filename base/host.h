// The computer the loader runs on, as the update reports name it: its
// platform and its name. One file per platform. Any thread.
#pragma once

#include <string>

// "linux" or "windows".
const char* PlatformName();
// The computer's name as the system gives it; "" when it cannot be told.
std::string HostName();
