// The simulated instrument's timestamped record of one update, read back as a
// timeline: when each message left the instrument and when each of the
// loader's answers arrived, all on the simulator's one clock, so no clock of
// the loader's needs to be matched to it.
//
// Used by update_bench, on its main thread, once the update has ended.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace bench {

struct BlockTimes {
    double crcAsked = -1; // "LOAD CRC" sent
    double crcAnswered = -1; // the checksum arrived whole
    double dataAsked = -1; // "LOAD DATA" sent
    double firstByte = -1; // the block's first data byte arrived
    double lastByte = -1; // its last data byte arrived
    bool accepted = false; // the instrument found its checksum right
};

struct UpdateTimeline {
    std::string problem; // empty when the record holds one whole, successful update
    double start = -1; // "START" arrived
    double startOkSent = -1;
    double countAnswered = -1; // the block count arrived whole
    double successSent = -1; // "SUCCESSFUL UPDATE" sent
    double lineClosed = -1; // the loader closed the line
    std::vector<BlockTimes> blocks;
    // From "START" up to, not including, "SUCCESSFUL UPDATE":
    int messagesToLoader = 0; // each one a receive notification of the loader's
    int bytesToLoader = 0; // with their CR LF, as the loader reads them
    int outcomeBytes = 0; // "SUCCESSFUL UPDATE" with its CR LF
    std::map<std::string, double> simPauses; // the instrument's own pauses, by name
    int simPauseCount = 0;
    double SimPauseTotal() const;
};

// Reads the record at `path`. A record that is missing, or does not show the
// whole dialogue of a successful update, gives a timeline whose `problem`
// says what is missing.
UpdateTimeline ReadUpdateRecord(const std::string& path);

// How many bytes a message shown in the record as `printable` had on the wire:
// "\xNN" stands for one byte, and the CR LF the record leaves off is added.
int WireBytes(const std::string& printable);

} // namespace bench
