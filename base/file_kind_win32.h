// What stands at a name, or behind an opened handle, when it is not a regular
// file: for the whole-file reader and writer on Windows (file_read_win32.cpp,
// file_write_win32.cpp).
#pragma once

#include <windows.h>

#include <string>

// The kind of thing a path names when it names no file, told from the name
// alone, so that nothing is opened: a pipe's server never sees a client and a
// port's lines never move. "a character device" for a DOS device name as the
// system reads it ("NUL", "CON", "COM1", "C:\any\folder\LPT1.txt") or a port in
// the device namespace ("\\.\COM12"), "a named pipe" for "\\.\pipe\..." and a
// share's pipes ("\\server\pipe\..."), "a device" for every other name in the
// device namespace ("\\.\PhysicalDrive0", "\\.\C:"); nullptr for the path of
// a file. In the device namespace only a drive's path ("\\?\C:\..."), a
// share's ("\\?\UNC\server\share\...") and a volume's ("\\?\Volume{...}\...")
// name files.
const char* DeviceKindOfName(const std::wstring& path);

// What an opened handle is when it is not a regular file on a disk:
// "a directory", "a character device", "a named pipe", "a device" or "of an
// unknown kind" in *kind, nullptr there for a regular file. False, with the
// system's error code in *error, when the system cannot tell.
bool KindOfOpenFile(HANDLE file, const char** kind, DWORD* error);
