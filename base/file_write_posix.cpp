// Writing a whole file on POSIX: a temporary file made with mkostemp beside
// the link-resolved target, given the target's mode, written, fsync'ed and
// renamed over it.
#include "base/file_write.h"

#include "base/file_kind_posix.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Far more links than any installation chains; a loop stops here.
constexpr int MAX_LINK_HOPS = 40;

FileWriteResult Outcome(FileWriteStatus status, const std::string& target, int error = 0)
{
    FileWriteResult result;
    result.status = status;
    result.target = target;
    if (error != 0)
        result.reason = std::strerror(error);
    return result;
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

FileWriteResult ReplaceWholeFile(const std::string& path, const std::string& bytes)
{
    std::string target;
    if (!ResolveLinks(path, &target))
        return Outcome(FileWriteStatus::Unwritable, "", errno);

    mode_t mode = 0644;
    bool exists = false;
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) {
            FileWriteResult result = Outcome(FileWriteStatus::NotRegular, target);
            result.kind = FileKindOfMode(st.st_mode);
            return result;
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
            (probe < 0 && (probeError == EACCES || probeError == EPERM || probeError == EROFS)))
            return Outcome(FileWriteStatus::ReadOnly, target);
        if (probe < 0)
            return Outcome(FileWriteStatus::Unwritable, target, probeError);
    } else if (errno != ENOENT) {
        return Outcome(FileWriteStatus::Unwritable, target, errno);
    }

    std::string temp = target + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (exists && (error == EACCES || error == EPERM)) {
            // The folder takes no new file, the file itself may be written: a
            // replacement is not possible, an in-place rewrite is.
            int out = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
            bool ok = out >= 0 && WriteAll(out, bytes) && ::fsync(out) == 0;
            int outError = errno;
            if (out >= 0 && ::close(out) != 0 && ok) {
                ok = false;
                outError = errno;
            }
            return ok ? Outcome(FileWriteStatus::Ok, target)
                      : Outcome(FileWriteStatus::Unwritable, target, outError);
        }
        return Outcome(FileWriteStatus::Unwritable, target, error);
    }
    // mkostemp creates the file 0600: give it the permissions of the file it replaces.
    bool ok = ::fchmod(fd, mode) == 0 && WriteAll(fd, bytes) && ::fsync(fd) == 0;
    int error = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) == 0)
        return Outcome(FileWriteStatus::Ok, target);
    if (ok)
        error = errno;
    ::unlink(temp.c_str());
    return Outcome(FileWriteStatus::Unwritable, target, error);
}
