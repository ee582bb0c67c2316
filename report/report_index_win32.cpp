// The reports' folder and index on Windows: CreateDirectoryW for each missing
// folder; the index opened to be appended to and read (shared with every
// other writer), held with LockFileEx over all its bytes while its size and
// last byte are looked at and the lines are written and flushed. Paths are
// UTF-8 and go to the system as UTF-16.
#include "report/report_index.h"

#include "base/text_win32.h"

#include <windows.h>

#include <string>

namespace {

std::string Reason(const std::string& what, const std::string& path, DWORD error)
{
    return what + " " + path + ": " + SystemErrorText(error);
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsFolder(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Where the folders that may be made begin: after "C:\" or after
// "\\server\share\"; 0 for a relative path.
std::size_t FirstMadeFolder(const std::wstring& path)
{
    if (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2]))
        return 3;
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        std::size_t server = path.find_first_of(L"\\/", 2);
        if (server == std::wstring::npos)
            return path.size();
        std::size_t share = path.find_first_of(L"\\/", server + 1);
        return share == std::wstring::npos ? path.size() : share + 1;
    }
    return 0;
}

bool WriteAll(HANDLE file, const std::string& bytes, DWORD* error)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!WriteFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &n, nullptr)) {
            *error = GetLastError();
            return false;
        }
        if (n == 0) {
            *error = ERROR_DISK_FULL;
            return false;
        }
        done += n;
    }
    return true;
}

} // namespace

bool MakeFolders(const std::string& dir, std::string* error)
{
    const std::wstring path = WideFromUtf8(dir);
    if (path.empty()) {
        *error = "no folder named";
        return false;
    }
    // Each folder from the top down; one that is there already (even where
    // this account may not make one) is passed over.
    const std::size_t first = FirstMadeFolder(path);
    for (std::size_t end = path.find_first_of(L"\\/", first);; end = path.find_first_of(L"\\/", end + 1)) {
        const std::wstring part = path.substr(0, end);
        if (part.size() > first && !IsSeparator(part.back()) && !CreateDirectoryW(part.c_str(), nullptr)) {
            const DWORD made = GetLastError();
            if (!IsFolder(part)) {
                *error = Reason("cannot make the folder", Utf8FromWide(part),
                                made == ERROR_ALREADY_EXISTS ? ERROR_DIRECTORY : made);
                return false;
            }
        }
        if (end == std::wstring::npos)
            return true;
    }
}

bool AppendLockedLines(const std::string& path, const std::string& header, const std::string& lines,
                       std::string* error)
{
    const HANDLE file =
        CreateFileW(WideFromUtf8(path).c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *error = Reason("cannot open", path, GetLastError());
        return false;
    }
    const char* what = "cannot append to";
    DWORD failure = NO_ERROR;
    OVERLAPPED whole{};
    LARGE_INTEGER size{};
    if (GetFileType(file) != FILE_TYPE_DISK) {
        failure = ERROR_INVALID_FUNCTION;
    } else if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        what = "cannot lock";
        failure = GetLastError();
    } else {
        std::string text;
        if (!GetFileSizeEx(file, &size)) {
            failure = GetLastError();
        } else if (size.QuadPart == 0) {
            text = header;
        } else {
            char last = '\n';
            DWORD got = 0;
            OVERLAPPED at{};
            const ULONGLONG offset = static_cast<ULONGLONG>(size.QuadPart - 1);
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            if (ReadFile(file, &last, 1, &got, &at) && got == 1 && last != '\n')
                text = "\r\n";
        }
        if (failure == NO_ERROR) {
            text += lines;
            if (WriteAll(file, text, &failure) && !FlushFileBuffers(file))
                failure = GetLastError();
        }
        OVERLAPPED again{};
        UnlockFileEx(file, 0, MAXDWORD, MAXDWORD, &again);
    }
    CloseHandle(file);
    if (failure != NO_ERROR) {
        *error = Reason(what, path, failure);
        return false;
    }
    return true;
}
