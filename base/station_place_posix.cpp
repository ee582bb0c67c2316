/*
 * Lists the candidate paths for the station file without checking that either exists.
 */
#include "base/station_place.h"

#include "base/paths.h"
#include "base/station_file.h"

// Beside the program, then /etc/loaderRV2207-KD818/station.
std::vector<std::string> StationFilePlaces()
{
    return {BesideExecutable(STATION_FILE), std::string("/etc/") + PROGRAM_NAME + "/station"};
}
