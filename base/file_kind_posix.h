// What a file is when it is not a regular file, told from its POSIX mode: for
// the whole-file reader and writer of this platform (file_read_posix.cpp,
// file_write_posix.cpp), which have already looked at the file.
#pragma once

#include <sys/stat.h>

// "a directory", "a FIFO", "a character device", "a block device", "a socket",
// or "of an unknown kind".
inline const char* FileKindOfMode(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    return "of an unknown kind";
}
