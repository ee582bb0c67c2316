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

template <typename Bytes>
FileReadResult ReadInto(const std::string& path, std::uint64_t limit, Bytes* bytes)
{
    bytes->clear();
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
    const HANDLE file = CreateFileW(
        name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING,
        FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
        nullptr);
    if (file == INVALID_HANDLE_VALUE) {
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
    if (!KindOfOpenFile(file, &kind, &error)) {
        result = Outcome(FileReadStatus::Unreadable, error);
    } else if (kind != nullptr) {
        result = OfKind(FileReadStatus::ChangedWhileOpening, kind);
    } else {
        try {
            bytes->reserve(static_cast<std::size_t>(size));
            char chunk[65536];
            for (;;) {
                DWORD n = 0;
                if (!ReadFile(file, chunk, sizeof chunk, &n, nullptr)) {
                    error = GetLastError();
                    if (error != ERROR_HANDLE_EOF)
                        result = Outcome(FileReadStatus::Unreadable, error);
                    break;
                }
                if (n == 0)
                    break;
                if (bytes->size() + static_cast<std::uint64_t>(n) > limit) {
                    result = Outcome(FileReadStatus::GrewPastLimit);
                    break;
                }
                bytes->insert(bytes->end(), chunk, chunk + n);
            }
        } catch (const std::bad_alloc&) {
            result = Outcome(FileReadStatus::NoMemory);
        }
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
    return ReadInto(path, limit, bytes);
}

FileReadResult ReadWholeFile(const std::string& path, std::uint64_t limit, std::string* text)
{
    return ReadInto(path, limit, text);
}
