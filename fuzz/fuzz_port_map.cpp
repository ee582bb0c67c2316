// fuzz_port_map: the port map text parser on arbitrary text.
//
// The parser reports every ignored line on stderr; the target asks libFuzzer to
// close the target's stderr (-close_fd_mask=2, added to the arguments unless
// one is given), which keeps libFuzzer's own output and sanitizer reports.
// Rules checked: no more lines are ignored than the text has; every mapped
// path is absolute, trimmed, holds no comment and no line break; numbers
// outside 1-99 map to nothing; and a line that the parser takes sets what it
// says.
#include "serial/port_map.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// stderr is closed for the target; a broken rule is told on a copy of it.
int reportFd = 2;

[[noreturn]] void Fail(const char* why, int line)
{
    dprintf(reportFd, "fuzz_port_map: rule broken at line %d: %s\n", line, why);
    std::abort();
}
#define FUZZ_CHECK(cond) ((cond) ? (void)0 : Fail(#cond, __LINE__))

std::vector<char*> arguments;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    // Called before libFuzzer closes the target's stderr.
    if (int fd = dup(2); fd >= 0)
        reportFd = fd;
    for (int i = 0; i < *argc; ++i) {
        if (std::strncmp((*argv)[i], "-close_fd_mask=", 15) == 0)
            return 0;
    }
    arguments.assign(*argv, *argv + *argc);
    static char closeStderr[] = "-close_fd_mask=2";
    arguments.insert(arguments.begin() + 1, closeStderr);
    arguments.push_back(nullptr);
    *argc = static_cast<int>(arguments.size() - 1);
    *argv = arguments.data();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    ResetPortMap();
    const int ignored = ApplyPortMapText(text, "fuzz.ports");

    std::size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    if (!text.empty() && text.back() != '\n')
        ++lines;
    FUZZ_CHECK(ignored >= 0 && static_cast<std::size_t>(ignored) <= lines);

    FUZZ_CHECK(PortDevicePath(0).empty() && PortDevicePath(LAST_PORT + 1).empty());
    for (int port = FIRST_PORT; port <= LAST_PORT; ++port) {
        const std::string path = PortDevicePath(port);
        if (path.empty())
            continue;
        FUZZ_CHECK(path.front() == '/');
        FUZZ_CHECK(path.find('#') == std::string::npos);
        FUZZ_CHECK(path.find('\n') == std::string::npos);
        FUZZ_CHECK(!std::isspace(static_cast<unsigned char>(path.front())));
        FUZZ_CHECK(!std::isspace(static_cast<unsigned char>(path.back())));
    }

    // The first line alone, when it is "COMn = value" with a plain absolute
    // path as the value, must map COMn to that value. ("%2d" would also take
    // blanks and a sign after "COM", which name no port: a digit must follow
    // "COM" at once.)
    const std::string first = text.substr(0, text.find('\n'));
    int port = 0;
    char value[64] = {};
    int consumed = 0;
    if (std::sscanf(first.c_str(), "COM%2d = %63[a-zA-Z0-9/_.-]%n", &port, value, &consumed) == 2 &&
        static_cast<std::size_t>(consumed) == first.size() && first.find('\0') == std::string::npos &&
        port >= FIRST_PORT && port <= LAST_PORT && std::isdigit(static_cast<unsigned char>(first[3])) &&
        value[0] == '/') {
        // Later lines may map the same port again; apply the first line alone.
        ResetPortMap();
        FUZZ_CHECK(ApplyPortMapText(first, "fuzz.ports") == 0);
        FUZZ_CHECK(PortDevicePath(port) == value);
    }
    return 0;
}
