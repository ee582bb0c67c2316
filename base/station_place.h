// Where the station file (base/station_file.h) is looked for: beside the
// program, as the port map is, then in the system's configuration folder,
// which belongs to the station's administrator. One file per platform. Any
// thread.
#pragma once

#include <string>
#include <vector>

// The places, in the order they are tried: the first file there is the
// station's.
std::vector<std::string> StationFilePlaces();
