// Reading a whole file on Windows. The name is looked at first: a device name
// (NUL, CON, \\.\COM1, a named pipe) is never opened, and neither is a
// directory or a file larger than the limit (GetFileAttributesExW). The file is
// opened with every share mode, so a program that holds it open still lets it
// be read, and what was opened is checked again: a regular file on a disk.
// Paths arrive in UTF-8.
#include "base/file_read.h"

#include "base/file_kind_win32.h"
#include "base/text_win32.h"

#include <windows.h>

#include <algorithm>
#include <new>

namespace {

FileReadResult Outcome(FileReadStatus status, DWORD error = NO_ERROR)
{
    FileReadResult result;
    result.status = status;
    if (error != NO_ERROR)
        result.reason = SystemErrorText(error);
    return result;
}

FileReadResult OfKind(FileReadStatus status, const char* kind)
{
    FileReadResult result = Outcome(status);
    result.kind = kind;
    return result;
}

// No file at the path, nor the folder it names: absent; anything else the
// system said no to: unreadable.
FileReadResult Refused(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
               ? Outcome(FileReadStatus::Absent)
               : Outcome(FileReadStatus::Unreadable, error);
}

// Opens the regular file at `path` for reading. On Ok, *file is open and
// *length is the file's length as looked at before it was opened.
FileReadResult OpenRegular(const std::string& path, std::uint64_t limit, HANDLE* file, std::uint64_t* length)
{
    const std::wstring name = WideFromUtf8(path);
    if (const char* kind = DeviceKindOfName(name))
        return OfKind(FileReadStatus::NotRegular, kind);
    WIN32_FILE_ATTRIBUTE_DATA look{};
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &look))
        return Refused(GetLastError());
    if ((look.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return OfKind(FileReadStatus::NotRegular, "a directory");
    if ((look.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0)
        return OfKind(FileReadStatus::NotRegular, "a device");
    const std::uint64_t size = (static_cast<std::uint64_t>(look.nFileSizeHigh) << 32) | look.nFileSizeLow;
    if (size > limit) {
        FileReadResult result = Outcome(FileReadStatus::TooLarge);
        result.size = size;
        return result;
    }

    // Should a pipe's name stand here after all (a link), its server learns
    // nothing about this process.
    const HANDLE opened = CreateFileW(
        name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
        nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A directory opens only with backup semantics, which are not asked
        // for: one put in the file's place since the look is refused access.
        const DWORD now = GetFileAttributesW(name.c_str());
        if (error == ERROR_ACCESS_DENIED && now != INVALID_FILE_ATTRIBUTES &&
            (now & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return OfKind(FileReadStatus::ChangedWhileOpening, "a directory");
        return Refused(error);
    }
    FileReadResult result;
    const char* kind = nullptr;
    DWORD error = NO_ERROR;
    LARGE_INTEGER opensAt{};
    if (!KindOfOpenFile(opened, &kind, &error)) {
        result = Outcome(FileReadStatus::Unreadable, error);
    } else if (kind != nullptr) {
        result = OfKind(FileReadStatus::ChangedWhileOpening, kind);
    } else if (!GetFileSizeEx(opened, &opensAt)) {
        result = Outcome(FileReadStatus::Unreadable, GetLastError());
    } else if (static_cast<std::uint64_t>(opensAt.QuadPart) > limit) {
        result = Outcome(FileReadStatus::GrewPastLimit);
    }
    if (result.status != FileReadStatus::Ok) {
        CloseHandle(opened);
        return result;
    }
    *file = opened;
    *length = static_cast<std::uint64_t>(opensAt.QuadPart);
    return result;
}

// What one ReadFile asks for at most (its count is 32 bits).
constexpr DWORD READ_PIECE = 1 << 20;

// Reads at most `count` bytes into *got; 0 at the end of the file. False, with
// the system's error code in *error, on failure.
bool ReadPiece(HANDLE file, void* into, std::size_t count, DWORD* got, DWORD* error)
{
    *got = 0;
    const DWORD ask = count < READ_PIECE ? static_cast<DWORD>(count) : READ_PIECE;
    if (ReadFile(file, into, ask, got, nullptr))
        return true;
    *error = GetLastError();
    if (*error != ERROR_HANDLE_EOF)
        return false;
    *got = 0;
    return true;
}

template <typename Bytes>
FileReadResult ReadInto(const std::string& path, std::uint64_t limit, Bytes* bytes, FileRoom room)
{
    bytes->clear();
    HANDLE file = INVALID_HANDLE_VALUE;
    std::uint64_t length = 0;
    FileReadResult result = OpenRegular(path, limit, &file, &length);
    if (result.status != FileReadStatus::Ok)
        return result;
    try {
        const std::uint64_t roomFor = room ? room(length) : length;
        bytes->reserve(static_cast<std::size_t>(roomFor > length ? roomFor : length));
        bytes->resize(static_cast<std::size_t>(length));
        std::size_t have = 0;
        DWORD error = NO_ERROR;
        for (;;) {
            DWORD n = 0;
            if (have < bytes->size()) {
                if (!ReadPiece(file, bytes->data() + have, bytes->size() - have, &n, &error)) {
                    result = Outcome(FileReadStatus::Unreadable, error);
                    break;
                }
                if (n == 0)
                    break; // shorter than when it was opened
                have += n;
                continue;
            }
            // All that was there when it was opened: the file may have grown since.
            char more[65536];
            if (!ReadPiece(file, more, sizeof more, &n, &error)) {
                result = Outcome(FileReadStatus::Unreadable, error);
                break;
            }
            if (n == 0)
                break;
            if (have + static_cast<std::uint64_t>(n) > limit) {
                result = Outcome(FileReadStatus::GrewPastLimit);
                break;
            }
            bytes->insert(bytes->end(), more, more + n);
            have += n;
        }
        if (result.status == FileReadStatus::Ok)
            bytes->resize(have);
    } catch (const std::bad_alloc&) {
        result = Outcome(FileReadStatus::NoMemory);
    }
    CloseHandle(file);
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
    HANDLE file = INVALID_HANDLE_VALUE;
    std::uint64_t length = 0;
    FileReadResult result = OpenRegular(path, count, &file, &length);
    if (result.status != FileReadStatus::Ok)
        return result;
    std::uint64_t have = 0;
    bool equal = true;
    for (;;) {
        std::uint8_t piece[65536];
        DWORD n = 0;
        DWORD error = NO_ERROR;
        if (!ReadPiece(file, piece, sizeof piece, &n, &error)) {
            result = Outcome(FileReadStatus::Unreadable, error);
            break;
        }
        if (n == 0)
            break;
        if (have + n > count) {
            result = Outcome(FileReadStatus::GrewPastLimit);
            break;
        }
        if (!std::equal(piece, piece + n, expected + have)) {
            equal = false;
            break; // no need to read on: it is not the same file
        }
        have += n;
    }
    CloseHandle(file);
    if (result.status == FileReadStatus::Ok)
        *same = equal && have == count;
    return result;
}
