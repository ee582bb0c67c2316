// Writing a whole file on Windows. A link at the name is followed to the file
// it names (the name the system gives the opened file). A temporary file made
// beside that target takes the target's attributes, is written and flushed,
// and then takes the target's place: ReplaceFileW for an existing file (which
// keeps its security, streams and times as well), MoveFileExW for a new one.
// A device name, a directory and a read-only file (FILE_ATTRIBUTE_READONLY)
// are never opened for writing. Paths arrive, and the target is reported, in
// UTF-8.
#include "base/file_write.h"

#include "base/file_kind_win32.h"
#include "base/text_win32.h"

#include <windows.h>

#include <algorithm>
#include <iterator>
#include <random>
#include <string>

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Should a pipe's name stand at the target after all, its server learns
// nothing about this process.
constexpr DWORD NO_IMPERSONATION = SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
// What a replacement takes over from the file it replaces (the attributes a
// file can be given; a read-only file is never replaced).
constexpr DWORD KEPT_ATTRIBUTES = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                  FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// Names tried for the temporary file before giving up.
constexpr int TEMPORARY_NAME_TRIES = 100;

FileWriteResult Outcome(FileWriteStatus status, const std::string& target, DWORD error = NO_ERROR)
{
    FileWriteResult result;
    result.status = status;
    result.target = target;
    if (error != NO_ERROR)
        result.reason = SystemErrorText(error);
    return result;
}

FileWriteResult NotRegular(const std::string& target, const char* kind)
{
    FileWriteResult result = Outcome(FileWriteStatus::NotRegular, target);
    result.kind = kind;
    return result;
}

bool SameNoCase(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

// The name the system gives an opened file or folder ("\\?\C:\...",
// "\\?\UNC\server\share\..."), links and junctions followed; "" when it gives none.
std::wstring FinalName(HANDLE file)
{
    std::wstring name(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0)
            return {};
        if (n < name.size()) {
            name.resize(n);
            return name;
        }
        name.resize(n); // n counts the terminating null when the buffer was short
    }
}

// The same, for a name (not followed past a link's own name when the name is
// absent); "" when it cannot be opened or named.
std::wstring FinalNameOf(const std::wstring& path)
{
    // Backup semantics open a folder too; no access is asked for.
    const HANDLE file = CreateFileW(path.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | NO_IMPERSONATION, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return {};
    std::wstring name = FinalName(file);
    CloseHandle(file);
    return name;
}

// "C:\x" for "\\?\C:\x", "\\server\share\x" for "\\?\UNC\server\share\x".
std::wstring WithoutLongPrefix(const std::wstring& path)
{
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
        return L"\\" + path.substr(7);
    if (path.rfind(L"\\\\?\\", 0) == 0)
        return path.substr(4);
    return path;
}

// The full path of `path`'s folder; "" when it has none.
std::wstring FolderOf(const std::wstring& path)
{
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (n == 0)
            return {};
        if (n < full.size()) {
            full.resize(n);
            break;
        }
        full.resize(n);
    }
    const size_t separator = full.find_last_of(L"\\/");
    if (separator == std::wstring::npos)
        return {};
    return full.substr(0, separator + 1);
}

// Where the bytes go. A file at `path` is looked at with no access asked: a
// link at the name itself is followed to the file it names (as a symbolic
// link is on POSIX; links in the folders leave the name as it is). A device,
// a pipe or a folder is told apart from a file on the way. False with the
// result to return when the name cannot be written at all.
bool FindTarget(const std::string& path, const std::wstring& name, std::wstring* target, std::string* shown,
                FileWriteResult* failure)
{
    *target = name;
    *shown = path;
    const HANDLE file = CreateFileW(name.c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | NO_IMPERSONATION, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return true; // a new file
        *failure = Outcome(FileWriteStatus::Unwritable, "", error);
        return false;
    }
    const char* kind = nullptr;
    DWORD error = NO_ERROR;
    const bool told = KindOfOpenFile(file, &kind, &error);
    const std::wstring final = FinalName(file);
    CloseHandle(file);
    if (!final.empty()) {
        // The file's name is its folder's name and its own unless the name is a link.
        const std::wstring folder = FinalNameOf(FolderOf(name));
        const size_t separator = name.find_last_of(L"\\/");
        const std::wstring leaf = separator == std::wstring::npos ? name : name.substr(separator + 1);
        const std::wstring unlinked =
            folder.empty() ? std::wstring() : folder + (folder.back() == L'\\' ? L"" : L"\\") + leaf;
        if (!unlinked.empty() && !SameNoCase(final, unlinked)) {
            *target = final;
            *shown = Utf8FromWide(WithoutLongPrefix(final));
        }
    }
    if (!told) {
        *failure = Outcome(FileWriteStatus::Unwritable, *shown, error);
        return false;
    }
    if (kind != nullptr) {
        *failure = NotRegular(*shown, kind);
        return false;
    }
    return true;
}

// False with the error in *error when not every byte went out.
bool WriteAll(HANDLE file, const std::string& bytes, DWORD* error)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &n, nullptr)) {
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

// Writes, flushes and closes `file`; false with the error in *error.
bool WriteFlushClose(HANDLE file, const std::string& bytes, DWORD* error)
{
    bool ok = WriteAll(file, bytes, error);
    if (ok && !FlushFileBuffers(file)) {
        ok = false;
        *error = GetLastError();
    }
    if (!CloseHandle(file) && ok) {
        ok = false;
        *error = GetLastError();
    }
    return ok;
}

// ".k3Xq9Z": six letters and digits, different in every try.
std::wstring TemporarySuffix()
{
    static const wchar_t LETTERS[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 random{std::random_device{}() ^ GetCurrentProcessId() ^
                                     static_cast<unsigned>(GetTickCount64())};
    std::uniform_int_distribution<int> pick(0, static_cast<int>(std::size(LETTERS)) - 2);
    std::wstring suffix = L".";
    for (int i = 0; i < 6; ++i)
        suffix += LETTERS[pick(random)];
    return suffix;
}

} // namespace

FileWriteResult ReplaceWholeFile(const std::string& path, const std::string& bytes)
{
    const std::wstring name = WideFromUtf8(path);
    if (const char* kind = DeviceKindOfName(name))
        return NotRegular(path, kind);
    std::wstring target;
    std::string shown;
    FileWriteResult failure;
    if (!FindTarget(path, name, &target, &shown, &failure))
        return failure;

    bool exists = false;
    DWORD kept = 0;
    WIN32_FILE_ATTRIBUTE_DATA look{};
    if (GetFileAttributesExW(target.c_str(), GetFileExInfoStandard, &look)) {
        if ((look.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return NotRegular(shown, "a directory");
        if ((look.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0)
            return NotRegular(shown, "a device");
        // Made read-only on purpose, and left so even for a user whose
        // rights would pass over it.
        if ((look.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0)
            return Outcome(FileWriteStatus::ReadOnly, shown);
        exists = true;
        kept = look.dwFileAttributes & KEPT_ATTRIBUTES;
        // Opening for writing without truncating changes nothing and asks
        // the system itself whether this process may write the file.
        const HANDLE probe = CreateFileW(target.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, OPEN_EXISTING,
                                         NO_IMPERSONATION, nullptr);
        if (probe == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            if (error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT)
                return Outcome(FileWriteStatus::ReadOnly, shown);
            return Outcome(FileWriteStatus::Unwritable, shown, error);
        }
        CloseHandle(probe);
    } else if (const DWORD error = GetLastError();
               error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
        return Outcome(FileWriteStatus::Unwritable, shown, error);
    }

    std::wstring temporary;
    HANDLE out = INVALID_HANDLE_VALUE;
    DWORD error = NO_ERROR;
    for (int attempt = 0; attempt < TEMPORARY_NAME_TRIES && out == INVALID_HANDLE_VALUE; ++attempt) {
        temporary = target + TemporarySuffix();
        out = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
        if (out == INVALID_HANDLE_VALUE) {
            error = GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS)
                break;
        }
    }
    if (out == INVALID_HANDLE_VALUE) {
        if (exists && error == ERROR_ACCESS_DENIED) {
            // The folder takes no new file, the file itself may be written: a
            // replacement is not possible, an in-place rewrite is.
            const HANDLE file = CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                            TRUNCATE_EXISTING, NO_IMPERSONATION, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                return Outcome(FileWriteStatus::Unwritable, shown, GetLastError());
            return WriteFlushClose(file, bytes, &error) ? Outcome(FileWriteStatus::Ok, shown)
                                                        : Outcome(FileWriteStatus::Unwritable, shown, error);
        }
        return Outcome(FileWriteStatus::Unwritable, shown, error);
    }
    bool ok = WriteFlushClose(out, bytes, &error);
    if (ok && kept != 0 && !SetFileAttributesW(temporary.c_str(), kept)) {
        ok = false;
        error = GetLastError();
    }
    bool placed = false;
    if (ok && exists) {
        placed =
            ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                         REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS, nullptr, nullptr);
        if (!placed) {
            error = GetLastError();
            // The target went away since it was looked at, or was removed
            // while the temporary file could not take its name: the name is
            // free, and the temporary file is moved there.
            ok = error == ERROR_FILE_NOT_FOUND || error == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
        }
    }
    if (ok && !placed) {
        placed = MoveFileExW(temporary.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (!placed)
            error = GetLastError();
    }
    if (placed)
        return Outcome(FileWriteStatus::Ok, shown);
    DeleteFileW(temporary.c_str());
    return Outcome(FileWriteStatus::Unwritable, shown, error);
}
