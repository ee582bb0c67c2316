#include "base/file_read.h"

#include "base/file_kind_posix.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileReadResult Failure(FileReadStatus status, int error = 0)
{
    FileReadResult result;
    result.status = status;
    if (error != 0)
        result.reason = std::strerror(error);
    return result;
}

template <typename Bytes>
FileReadResult ReadInto(const std::string& path, std::uint64_t limit, Bytes* bytes)
{
    bytes->clear();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? Failure(FileReadStatus::Absent)
                                                   : Failure(FileReadStatus::Unreadable, errno);
    if (!S_ISREG(st.st_mode)) {
        FileReadResult result = Failure(FileReadStatus::NotRegular);
        result.kind = FileKindOfMode(st.st_mode);
        return result;
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        FileReadResult result = Failure(FileReadStatus::TooLarge);
        result.size = static_cast<std::uint64_t>(st.st_size);
        return result;
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? Failure(FileReadStatus::Absent)
                                                   : Failure(FileReadStatus::Unreadable, errno);
    FileReadResult result;
    if (::fstat(fd, &st) != 0) {
        result = Failure(FileReadStatus::Unreadable, errno);
    } else if (!S_ISREG(st.st_mode)) {
        result = Failure(FileReadStatus::ChangedWhileOpening);
        result.kind = FileKindOfMode(st.st_mode);
    } else {
        try {
            bytes->reserve(static_cast<std::size_t>(st.st_size));
            char chunk[65536];
            for (;;) {
                const ssize_t n = ::read(fd, chunk, sizeof chunk);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n < 0) {
                    result = Failure(FileReadStatus::Unreadable, errno);
                    break;
                }
                if (n == 0)
                    break;
                if (bytes->size() + static_cast<std::uint64_t>(n) > limit) {
                    result = Failure(FileReadStatus::GrewPastLimit);
                    break;
                }
                bytes->insert(bytes->end(), chunk, chunk + n);
            }
        } catch (const std::bad_alloc&) {
            result = Failure(FileReadStatus::NoMemory);
        }
    }
    ::close(fd);
    if (result.status != FileReadStatus::Ok) {
        bytes->clear();
        bytes->shrink_to_fit();
    }
    return result;
}

} // namespace

FileReadResult ReadWholeFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>* bytes)
{
    return ReadInto(path, limit, bytes);
}

FileReadResult ReadWholeFile(const std::string& path, std::uint64_t limit, std::string* text)
{
    return ReadInto(path, limit, text);
}
