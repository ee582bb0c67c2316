// Whether the Wine session can have a COM1: Wine gives COM1 to the machine's
// /dev/ttyS0 (which tools/wine/session.sh covers with /dev/null, so nothing
// reaches the console), and a machine with a minimal /dev, as containers
// have, has none. Only the machine can give that device: the tests that need
// it skip, saying why. The session names the /dev/ttyS* it found in
// LOADER_WINE_TTYS. Windows tests under Wine only; any thread.
#pragma once

#include <cstdlib>
#include <string>

// "" when the machine has the device behind Wine's COM1; otherwise why not.
inline std::string WhyNoCom1()
{
    const char* ttys = std::getenv("LOADER_WINE_TTYS");
    if (ttys && (" " + std::string(ttys) + " ").find(" /dev/ttyS0 ") != std::string::npos)
        return "";
    return "this machine has no /dev/ttyS0, the device Wine gives as COM1 (a minimal /dev, as "
           "containers have): nothing to look at (the session found: \"" +
           std::string(ttys ? ttys : "") + "\")";
}
