// The settings file loaderRV2207-KD818.ini: two text lines, the language
// index and whether the USB driver step has run; and where it is read from and
// written to (the user's own folder, or beside the executable). The window
// reads and saves them; the command line reads the saved language.
// User-interface thread only (start-up and shutdown).
#pragma once

#include <cstddef>
#include <string>

inline constexpr const char* SETTINGS_FILE = "loaderRV2207-KD818.ini";
// Two numbers take a few bytes; anything much longer is not a settings file.
inline constexpr std::size_t SETTINGS_MAX_BYTES = 4096;

extern int DriversInstalled; // 1 once the driver step has been run

// Reads the two lines into *languageIndex and *driversInstalled. A line that
// holds no number leaves its value as it was, and so does a second line with
// a number other than 0 or 1 (the flag is either). A UTF-8 byte-order mark
// before the first line, as some editors write, is skipped. Only a regular file of at most
// SETTINGS_MAX_BYTES is read, and opening it never waits (a FIFO in its place
// does not hold start-up). Returns false, with both values untouched, when the
// file is absent, or when it is something else or too large or unreadable:
// those are reported on stderr with the path and then treated as absent.
bool ReadSettings(const std::string& path, int* languageIndex, int* driversInstalled);

// Writes both values, one "%i\n" line each, through ReplaceWholeFile
// (base/file_write.h). A symbolic link is written through to its target and
// stays a link. The file is replaced atomically (a temporary file beside it,
// then a rename), so a crash or a full disk never leaves a truncated file; when
// its folder takes no new file but the file itself is writable, the file is
// rewritten in place instead. An existing file keeps its permissions (a new
// one is 0644 on POSIX) or its attributes (on Windows); a read-only one, or one
// that is not a regular file, is left alone. Returns false, reported on stderr
// with the path and the system's reason (unless `reportFailure` is off: a
// first try with a fallback), when nothing was written.
bool WriteSettings(const std::string& path, int languageIndex, int driversInstalled,
                   bool reportFailure = true);

// Reads the saved settings (the user's own file first, then the one beside
// the executable) into `language` and `drivers`; false when neither can be
// read (they keep their values). Remembers which file was read, for
// SaveSettings.
bool ReadSavedSettings(int* language, int* drivers);
// Writes `language` and `drivers` back to the user's file when that is where
// they were read from; otherwise beside the executable when that works (an
// unpacked product folder, an existing installation), else into the user's
// folder (a system installation the user cannot write), so the driver step is
// not repeated and each user keeps a language.
void SaveSettings(int language, int drivers);
