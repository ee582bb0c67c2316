#include "app/settings.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <string>
#include <unistd.h>

int DriversInstalled = 0;

namespace {

// A decimal integer after optional blanks, as a "%i" read takes it; false when
// the line starts with no number (or one out of range).
bool ParseInteger(const std::string& line, int* value)
{
    const char* start = line.c_str();
    char* end = nullptr;
    errno = 0;
    long parsed = std::strtol(start, &end, 10);
    if (end == start || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX)
        return false;
    *value = static_cast<int>(parsed);
    return true;
}

bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

bool ReadSettings(const std::string& path, int* languageIndex, int* driversInstalled)
{
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open())
        return false;
    std::string line;
    if (std::getline(file, line))
        ParseInteger(line, languageIndex);
    if (std::getline(file, line))
        ParseInteger(line, driversInstalled);
    return true;
}

bool WriteSettings(const std::string& path, int languageIndex, int driversInstalled)
{
    std::string temp = path + ".XXXXXX";
    int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    std::string text = std::to_string(languageIndex) + "\n" + std::to_string(driversInstalled) + "\n";
    bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    // mkstemp creates the file 0600; a settings file is an ordinary one.
    ok = ok && ::chmod(temp.c_str(), 0644) == 0;
    if (ok && ::rename(temp.c_str(), path.c_str()) == 0)
        return true;
    ::unlink(temp.c_str());
    return false;
}
