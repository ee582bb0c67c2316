/*
 * Converts text between UTF-16 and UTF-8 and words system error codes. Each conversion calls the
 * system twice, first for the size and then to fill a string of that size. SystemErrorText sends
 * its wide message through Utf8FromWide.
 */
#include "base/text_win32.h"

#include <windows.h>

#include <climits>

std::string Utf8FromWide(std::wstring_view wide)
{
    // The system call takes its length as an int and fails on a length of 0, so neither case
    // reaches it.
    if (wide.empty() || wide.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(wide.size());
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
    if (bytes <= 0)
        return {};
    std::string utf8(static_cast<size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, utf8.data(), bytes, nullptr, nullptr);
    return utf8;
}

std::wstring WideFromUtf8(std::string_view utf8)
{
    if (utf8.empty() || utf8.size() > INT_MAX)
        return {};
    const int length = static_cast<int>(utf8.size());
    const int chars = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    if (chars <= 0)
        return {};
    std::wstring wide(static_cast<size_t>(chars), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), chars);
    return wide;
}

std::string SystemErrorText(unsigned long error)
{
    wchar_t* buffer = nullptr;
    // No arguments are passed for inserts, so a message's "%1" must be left as it is.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                   nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n > 0 && buffer ? std::wstring(buffer, n) : std::wstring();
    // The system allocated this buffer, so it is freed once copied; after a failure it is still
    // null, which LocalFree accepts.
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\r' || text.back() == L'\n'))
        text.pop_back();
    if (!text.empty() && text.back() == L'.')
        text.pop_back();
    return text.empty() ? "error " + std::to_string(error) : Utf8FromWide(text);
}
