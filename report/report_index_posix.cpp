// The reports' folder and index on POSIX: mkdir for each missing folder; the
// index opened O_APPEND, held with flock (an exclusive lock on the open file
// description) while its size and last byte are looked at and the lines are
// written and fsync'ed.
#include "report/report_index.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::string Reason(const std::string& what, const std::string& path, int error)
{
    return what + " " + path + ": " + std::strerror(error);
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// False with errno set when not every byte went out.
bool WriteAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            errno = ENOSPC;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

bool MakeFolders(const std::string& dir, std::string* error)
{
    if (dir.empty()) {
        *error = "no folder named";
        return false;
    }
    // Each folder from the top down: "/a/b/c" makes "/a", "/a/b", "/a/b/c";
    // one that is there already (even where this account may not make one)
    // is passed over.
    for (std::size_t end = dir.find('/', 1);; end = dir.find('/', end + 1)) {
        const std::string part = dir.substr(0, end);
        if (part.back() != '/' && ::mkdir(part.c_str(), 0755) != 0) {
            const int made = errno;
            if (!IsFolder(part)) {
                *error = Reason("cannot make the folder", part, made == EEXIST ? ENOTDIR : made);
                return false;
            }
        }
        if (end == std::string::npos)
            return true;
    }
}

bool AppendLockedLines(const std::string& path, const std::string& header, const std::string& lines,
                       std::string* error)
{
    // Read as well as appended to: the last byte is looked at. Never through
    // a link, and a FIFO at the name does not hold the open up.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
    if (fd < 0) {
        *error = Reason("cannot open", path, errno);
        return false;
    }
    const char* what = "cannot append to";
    int failure = 0;
    int locked;
    do
        locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    struct stat st {};
    if (locked != 0) {
        what = "cannot lock";
        failure = errno;
    } else if (::fstat(fd, &st) != 0) {
        failure = errno;
    } else if (!S_ISREG(st.st_mode)) {
        failure = EINVAL;
    } else {
        std::string text;
        char last = '\n';
        if (st.st_size == 0)
            text = header;
        else if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n')
            text = "\r\n";
        text += lines;
        if (!WriteAll(fd, text) || ::fsync(fd) != 0)
            failure = errno;
    }
    // Closing the descriptor releases the lock.
    if (::close(fd) != 0 && failure == 0)
        failure = errno;
    if (failure != 0) {
        *error = Reason(what, path, failure);
        return false;
    }
    return true;
}
