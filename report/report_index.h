// The files of the reports' folder that more than one process writes at once
// (one process per port may end an update at the same moment): the folder
// itself, made with its parents, and the index, to which whole lines are
// appended under an exclusive advisory lock on the file (flock on POSIX,
// LockFileEx on Windows), so lines from different processes never mix and
// the header is written once.
//
// One file per platform implements it. Paths are UTF-8. Any thread: each call
// opens a descriptor of its own.
#pragma once

#include <string>

// Makes the folder `dir` and every missing folder above it. True when it is
// there as a folder afterwards; false with the system's reason in *error.
bool MakeFolders(const std::string& dir, std::string* error);

// Appends `lines` to the file at `path` (made when absent), with `header`
// before them when the file is empty. A file whose last line was left
// unfinished (a writer stopped half way) gets a line end first, so the new
// lines stay whole. False with the system's reason in *error.
bool AppendLockedLines(const std::string& path, const std::string& header, const std::string& lines,
                       std::string* error);
