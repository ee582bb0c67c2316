// The station file: what one workstation adds to the build's settings, kept
// by whoever runs the station. Text lines, one setting a line:
//
//   trusted-key FILE-or-KEY   a minisign public key to trust: a .pub file, or
//                             the key's base64 line itself
//   revoked-key KEYID         a key id (16 hexadecimal digits) never to trust
//   allow-unsigned            an image without a signature may be sent
//   bay NAME = LOCATION       a bay of the station and where its port is
//
// Blank lines and lines starting with "#" are skipped; words are separated by
// blanks. A line that is none of these is reported with its number, never
// guessed at; the other lines still count.
//
// This module only reads the text (ParseStationFile, pure, any thread); where
// the file is looked for is base/station_place.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* STATION_FILE = "loaderRV2207-KD818.station";
// The largest station file read: a few keys and bays fill a few KiB.
inline constexpr std::uint64_t MAX_STATION_FILE_BYTES = 64 * 1024;

struct StationBay {
    std::string name;
    std::string location;
};

struct StationLine {
    int number = 0; // 1-based
    std::string text; // what the line is, or what is wrong with it
};

struct StationFile {
    std::vector<std::string> trustedKeys; // each as written: a file or a key
    std::vector<std::string> revokedKeys; // each as written
    bool allowUnsigned = false;
    std::vector<StationBay> bays;
    std::vector<StationLine> problems; // lines that are none of the above
};

StationFile ParseStationFile(std::string_view text);
