// Writing a whole small file so that a crash or a full disk never leaves it
// half written: the bytes go to a temporary file in the same folder, which
// then takes the file's place in one step. When the folder takes no new file
// but the file itself may be written, it is rewritten in place instead.
//
// A link is written through to the file it names, and stays a link. An
// existing file keeps its permissions (its attributes on Windows); a new one
// gets the usual ones. A read-only file, and anything that is not a regular
// file (a directory, a FIFO or pipe, a device), is left alone: it is never
// opened for writing.
//
// One file per platform implements it. Any thread.
#pragma once

#include <string>

enum class FileWriteStatus {
    Ok,
    NotRegular, // something other than a regular file stands at the name: `kind` says what
    ReadOnly, // the file is read-only, or the system refuses this process its writing: left as it is
    Unwritable, // the system refused to look, to write or to replace: `reason` says why
};

struct FileWriteResult {
    FileWriteStatus status = FileWriteStatus::Ok;
    // Where the bytes were to go: the file a link at the path names, else the
    // path itself; empty when the links could not be followed.
    std::string target;
    std::string kind; // as FileReadResult::kind
    std::string reason; // the system's own words
};

// Replaces the content of the file at `path` (made when absent) with `bytes`.
FileWriteResult ReplaceWholeFile(const std::string& path, const std::string& bytes);
