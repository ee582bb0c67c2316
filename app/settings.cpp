#include "app/settings.h"

#include "app/file_read.h"
#include "app/paths.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

int DriversInstalled = 0;

namespace {

// Far more links than any installation chains; a loop stops here.
constexpr int MAX_LINK_HOPS = 40;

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

// False with errno set when not every byte went out.
bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Off while a write is only a first try that has a fallback.
bool reportFailures = true;

void Report(const std::string& path, const std::string& what)
{
    if (!reportFailures)
        return;
    std::fprintf(stderr, "%s: settings file %s %s\n", PROGRAM_NAME, path.c_str(), what.c_str());
}

std::string Reason(int error) { return std::strerror(error); }

// Follows symbolic links from `path` to the name the file's data is stored
// under (which may not exist yet). False with errno set on a link that cannot
// be read or a loop.
bool ResolveLinks(const std::string& path, std::string* target)
{
    std::string name = path;
    for (int hop = 0; hop <= MAX_LINK_HOPS; ++hop) {
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = name;
            return true;
        }
        char buf[PATH_MAX];
        ssize_t n = ::readlink(name.c_str(), buf, sizeof buf);
        if (n < 0)
            return false;
        if (static_cast<size_t>(n) >= sizeof buf) {
            errno = ENAMETOOLONG;
            return false;
        }
        std::string link(buf, static_cast<size_t>(n));
        if (link.empty()) {
            errno = ENOENT;
            return false;
        }
        if (link[0] != '/') {
            // A relative link is relative to the folder that holds it.
            size_t slash = name.rfind('/');
            if (slash != std::string::npos)
                link = name.substr(0, slash + 1) + link;
        }
        name = link;
    }
    errno = ELOOP;
    return false;
}

} // namespace

bool ReadSettings(const std::string& path, int* languageIndex, int* driversInstalled)
{
    std::string content;
    const FileReadResult read = ReadWholeFile(path, SETTINGS_MAX_BYTES, &content);
    switch (read.status) {
    case FileReadStatus::Ok:
        break;
    case FileReadStatus::Absent: // no file is the first run, not a fault
        return false;
    case FileReadStatus::NotRegular:
    case FileReadStatus::ChangedWhileOpening:
        Report(path, "is not a regular file (" + read.kind + "): ignored");
        return false;
    case FileReadStatus::TooLarge:
    case FileReadStatus::GrewPastLimit:
        Report(path, "is larger than " + std::to_string(SETTINGS_MAX_BYTES) + " bytes: ignored");
        return false;
    case FileReadStatus::Unreadable:
        Report(path, "cannot be read: " + read.reason + ": ignored");
        return false;
    case FileReadStatus::NoMemory:
        Report(path, "does not fit in memory: ignored");
        return false;
    }

    const size_t end1 = content.find('\n');
    ParseInteger(content.substr(0, end1), languageIndex);
    if (end1 != std::string::npos) {
        const size_t end2 = content.find('\n', end1 + 1);
        ParseInteger(
            content.substr(end1 + 1, end2 == std::string::npos ? std::string::npos : end2 - end1 - 1),
            driversInstalled);
    }
    return true;
}

bool WriteSettings(const std::string& path, int languageIndex, int driversInstalled, bool reportFailure)
{
    struct Reporting {
        bool saved = reportFailures;
        explicit Reporting(bool on) { reportFailures = on; }
        ~Reporting() { reportFailures = saved; }
    } reporting(reportFailure);
    std::string target;
    if (!ResolveLinks(path, &target)) {
        Report(path, "cannot be written: " + Reason(errno));
        return false;
    }
    const std::string shown = target == path ? path : path + " (link to " + target + ")";
    const std::string text = std::to_string(languageIndex) + "\n" + std::to_string(driversInstalled) + "\n";

    mode_t mode = 0644;
    bool exists = false;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            Report(shown,
                   std::string("is not a regular file (") + FileKindOfMode(st.st_mode) + "): not written");
            return false;
        }
        exists = true;
        mode = st.st_mode & 07777;
        // Opening for writing without truncating changes nothing and asks the
        // system itself whether this process may write the file. A file with
        // no write permission for anyone was made read-only on purpose, and
        // stays so even for a user whose rights would pass over it.
        int probe = ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
        const int probeError = errno;
        if (probe >= 0)
            ::close(probe);
        if ((mode & 0222) == 0 ||
            (probe < 0 && (probeError == EACCES || probeError == EPERM || probeError == EROFS))) {
            Report(shown, "is read-only: left as it is");
            return false;
        }
        if (probe < 0) {
            Report(shown, "cannot be written: " + Reason(probeError));
            return false;
        }
    } else if (errno != ENOENT) {
        Report(shown, "cannot be written: " + Reason(errno));
        return false;
    }

    std::string temp = target + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (exists && (error == EACCES || error == EPERM)) {
            // The folder takes no new file, the file itself may be written: a
            // replacement is not possible, an in-place rewrite is.
            int out = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
            bool ok = out >= 0 && WriteAll(out, text) && ::fsync(out) == 0;
            int outError = errno;
            if (out >= 0 && ::close(out) != 0 && ok) {
                ok = false;
                outError = errno;
            }
            if (!ok)
                Report(shown, "cannot be written: " + Reason(outError));
            return ok;
        }
        Report(shown, "cannot be written: " + Reason(error));
        return false;
    }
    // mkostemp creates the file 0600: give it the permissions of the file it replaces.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0)
        return true;
    if (ok)
        error = errno;
    ::unlink(temp.c_str());
    Report(shown, "cannot be written: " + Reason(error));
    return false;
}
