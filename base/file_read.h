// Reading a whole file that the user (or anyone) may have replaced with
// anything: a directory, a FIFO, a device, a file that grows while it is read.
//
// The file is looked at before it is opened, so that a FIFO, a device or a
// directory put in its place is never opened at all (a FIFO would block the
// window, /dev/zero would never end; on Windows NUL, CON, \\.\COM1 or a named
// pipe is told from its name); the open never blocks, and what was
// opened is checked again in case the name was swapped in between. At most
// `limit` bytes are read: one more tells a file that grew past it.
//
// One file per platform implements it. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class FileReadStatus {
    Ok,
    Absent, // no file at the path (nor the folder it names)
    NotRegular, // a directory, FIFO, device, socket: `kind` says which
    TooLarge, // larger than the limit before it was opened: `size` says how large
    ChangedWhileOpening, // what was opened is no longer a regular file: `kind` says what
    GrewPastLimit, // grew past the limit while being read
    Unreadable, // the system refused to look at it, open it or read it: `reason` says why
    NoMemory, // the bytes do not fit in memory
};

struct FileReadResult {
    FileReadStatus status = FileReadStatus::Ok;
    // "a directory", "a FIFO", "a character device", "a block device", "a socket" (POSIX);
    // "a directory", "a character device", "a named pipe", "a device" (Windows)
    std::string kind;
    std::uint64_t size = 0;
    std::string reason; // the system's own words
};

// Reads the regular file at `path` whole into `bytes` (replacing what it held;
// left empty on failure). The bytes are read straight into the buffer, which
// is given room for the file's length as it was when opened.
FileReadResult ReadWholeFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>* bytes);
FileReadResult ReadWholeFile(const std::string& path, std::uint64_t limit, std::string* text);

// The same, with room for `room(length)` bytes reserved before the first read
// (never less than the length), so that a caller that grows what was read, up
// to that room, never moves it: the buffer holds no more than that room unless
// the file grew while it was read.
using FileRoom = std::uint64_t (*)(std::uint64_t length);
FileReadResult ReadWholeFile(const std::string& path, std::uint64_t limit, std::vector<std::uint8_t>* bytes,
                             FileRoom room);

// Whether the regular file at `path` holds exactly the `count` bytes at
// `expected` (*same), read piece by piece and compared as it goes, so no copy
// of the file is made. Opened as ReadWholeFile opens it, with `count` as the
// limit: a longer file is TooLarge (or GrewPastLimit); a shorter one or other
// bytes are Ok with *same false.
FileReadResult CompareWholeFile(const std::string& path, const std::uint8_t* expected, std::uint64_t count,
                                bool* same);
