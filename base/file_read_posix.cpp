#include "base/file_read.h"

#include "base/file_kind_posix.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// What one read asks for at most: a large file is read in several calls, so
// none asks the system for more than it hands out at once anyway.
constexpr std::size_t READ_PIECE = 1 << 20;

FileReadResult Failure(FileReadStatus status, int error = 0)
{
    FileReadResult result;
    result.status = status;
    if (error != 0)
        result.reason = std::strerror(error);
    return result;
}

// Opens the regular file at `path` for reading, never waiting: what stands at
// the name is looked at first, and what was opened is looked at again. On Ok,
// *fd is open and *length is the file's length as opened.
FileReadResult OpenRegular(const std::string& path, std::uint64_t limit, int* fd, std::uint64_t* length)
{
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
    const int opened = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (opened < 0)
        return errno == ENOENT || errno == ENOTDIR ? Failure(FileReadStatus::Absent)
                                                   : Failure(FileReadStatus::Unreadable, errno);
    FileReadResult result;
    if (::fstat(opened, &st) != 0) {
        result = Failure(FileReadStatus::Unreadable, errno);
    } else if (!S_ISREG(st.st_mode)) {
        result = Failure(FileReadStatus::ChangedWhileOpening);
        result.kind = FileKindOfMode(st.st_mode);
    } else if (static_cast<std::uint64_t>(st.st_size) > limit) {
        result = Failure(FileReadStatus::GrewPastLimit);
    }
    if (result.status != FileReadStatus::Ok) {
        ::close(opened);
        return result;
    }
    *fd = opened;
    *length = static_cast<std::uint64_t>(st.st_size);
    return result;
}

// Reads at most `count` bytes; 0 at the end of the file, -1 (errno set) on failure.
ssize_t ReadPiece(int fd, void* into, std::size_t count)
{
    for (;;) {
        const ssize_t n = ::read(fd, into, std::min(count, READ_PIECE));
        if (n >= 0 || errno != EINTR)
            return n;
    }
}

template <typename Bytes>
FileReadResult ReadInto(const std::string& path, std::uint64_t limit, Bytes* bytes, FileRoom room)
{
    bytes->clear();
    int fd = -1;
    std::uint64_t length = 0;
    FileReadResult result = OpenRegular(path, limit, &fd, &length);
    if (result.status != FileReadStatus::Ok)
        return result;
    try {
        bytes->reserve(static_cast<std::size_t>(room ? std::max(room(length), length) : length));
        bytes->resize(static_cast<std::size_t>(length));
        std::size_t have = 0;
        for (;;) {
            if (have < bytes->size()) {
                const ssize_t n = ReadPiece(fd, bytes->data() + have, bytes->size() - have);
                if (n < 0) {
                    result = Failure(FileReadStatus::Unreadable, errno);
                    break;
                }
                if (n == 0)
                    break; // shorter than when it was opened
                have += static_cast<std::size_t>(n);
                continue;
            }
            // All that was there when it was opened: the file may have grown since.
            char more[65536];
            const ssize_t n = ReadPiece(fd, more, sizeof more);
            if (n < 0) {
                result = Failure(FileReadStatus::Unreadable, errno);
                break;
            }
            if (n == 0)
                break;
            if (have + static_cast<std::uint64_t>(n) > limit) {
                result = Failure(FileReadStatus::GrewPastLimit);
                break;
            }
            bytes->insert(bytes->end(), more, more + n);
            have += static_cast<std::size_t>(n);
        }
        if (result.status == FileReadStatus::Ok)
            bytes->resize(have);
    } catch (const std::bad_alloc&) {
        result = Failure(FileReadStatus::NoMemory);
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
    return ReadInto(path, limit, bytes, nullptr);
}

FileReadResult ReadWholeFile(const std::string& path, std::uint64_t limit, std::string* text)
{
    return ReadInto(path, limit, text, nullptr);
}

FileReadResult ReadWholeFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>* bytes,
                             FileRoom room)
{
    return ReadInto(path, limit, bytes, room);
}

FileReadResult CompareWholeFile(const std::string& path, const std::uint8_t* expected, std::uint64_t count,
                                bool* same)
{
    *same = false;
    int fd = -1;
    std::uint64_t length = 0;
    FileReadResult result = OpenRegular(path, count, &fd, &length);
    if (result.status != FileReadStatus::Ok)
        return result;
    std::uint64_t have = 0;
    bool equal = true;
    for (;;) {
        std::uint8_t piece[65536];
        const ssize_t n = ReadPiece(fd, piece, sizeof piece);
        if (n < 0) {
            result = Failure(FileReadStatus::Unreadable, errno);
            break;
        }
        if (n == 0)
            break;
        if (have + static_cast<std::uint64_t>(n) > count) {
            result = Failure(FileReadStatus::GrewPastLimit);
            break;
        }
        if (!std::equal(piece, piece + n, expected + have)) {
            equal = false;
            break; // no need to read on: it is not the same file
        }
        have += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    if (result.status == FileReadStatus::Ok)
        *same = equal && have == count;
    return result;
}
