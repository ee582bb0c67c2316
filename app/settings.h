// The settings file loaderRV2207-KD818.ini beside the executable: two text
// lines, the language index and whether the USB driver installer has run.
// User-interface thread only (start-up and shutdown).
#pragma once

#include <string>

inline constexpr const char* SETTINGS_FILE = "loaderRV2207-KD818.ini";

extern int DriversInstalled; // 1 once the driver installer has been run

// Reads the two lines into *languageIndex and *driversInstalled. A line that
// holds no number leaves its value as it was. Returns false when the file does
// not open (both values are then untouched).
bool ReadSettings(const std::string& path, int* languageIndex, int* driversInstalled);

// Writes both values, one "%i\n" line each. The file is replaced atomically (a
// temporary file beside it, then a rename), so a crash or a full disk never
// leaves a truncated file. Returns false, with the old file untouched, when it
// cannot be written.
bool WriteSettings(const std::string& path, int languageIndex, int driversInstalled);
