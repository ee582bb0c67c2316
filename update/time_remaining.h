// The time an update still needs, worked out from the pacing the dialogue and
// the transfer keep (update/pacing.h), never from the rate seen so far: the
// pauses are fixed, so what is left follows from where the update stands.
//
// One block, in the order it happens:
//   the instrument asks for the checksum ("LOAD CRC")       a round trip
//   the loader's pause before the reply, then the 8 digits    REPLY_PAUSE
//   the instrument asks for the data ("LOAD DATA")          a round trip
//   the pause before the block's first chunk                  PAUSE_BEFORE_BLOCK
//   128 chunks of 256 bytes, each followed by its pause       128 x PAUSE_AFTER_CHUNK
// and after the last block, the instrument's outcome: one more round trip.
//
// A round trip is what the loader does not pace itself: the instrument's
// answer, the receive handler's settling pause and its look again, and the
// line time of the request and of the reply at 38400 baud, 8N1 (10 bits a
// byte). The instruments' port is USB CDC: the baud rate it is given does not
// pace it, and each 256-byte chunk has reached the instrument well inside the
// 0.05 s pause after it, so a block's data adds no line time of its own (the
// benchmark's floor, taken from the simulated instrument's timestamps, is
// 6.74 s a block: the pauses and the instrument's replies, nothing more).
//
// An instrument that answers more slowly than that (its round trips measured in
// this update: from "START" to "START OK", from each checksum to its "LOAD
// DATA") has every round trip still to come counted at its own pace, so the
// figure never runs ahead of the dialogue.
//
// The erase has no known length: while it runs the figure is a lower bound.
//
// Platform-free, no state: any thread.
#pragma once

#include "image/image.h"

#include <string>

// How the transfer worker writes a block: 128 chunks of 256 bytes.
inline constexpr int BLOCK_CHUNK_BYTES = 256;
inline constexpr int CHUNKS_IN_BLOCK = static_cast<int>(BLOCK_SIZE) / BLOCK_CHUNK_BYTES;

// The line's pace as the loader sets it: 38400 baud, a start bit, 8 data bits,
// no parity, a stop bit.
inline constexpr double LINE_BYTES_PER_SECOND = 38400.0 / 10.0;
// The longest request of a round trip ("LOAD DATA" with its line end) and the
// longest reply (8 hexadecimal digits), counted on the line.
inline constexpr int ROUND_TRIP_LINE_BYTES = 11 + 8;
// The instrument's own answer to what the loader sent: its replies come within
// a few tens of milliseconds (the simulated instrument takes 0.02 s).
inline constexpr double INSTRUMENT_ANSWER_SECONDS = 0.03;

// One round trip of the dialogue (see above).
double RoundTripSeconds();
// One whole block, from the instrument's checksum request to its last chunk's
// pause, with round trips of RoundTripSeconds() or of `roundTrip`.
double BlockSeconds();
double BlockSeconds(double roundTrip);

// Where an update stands.
struct UpdatePosition {
    int blockCount = 0; // blocks in all
    int blocksSent = 0; // blocks whose data has gone out whole
    int currentBlockBytes = 0; // bytes of the next block already written (0..BLOCK_SIZE)
    // The erase may still be going: from "START" until the first "LOAD CRC".
    bool erasing = false;
    // The longest round trip measured in this update, in seconds (0: none
    // yet); one shorter than RoundTripSeconds() is not taken.
    double roundTrip = 0.0;
};

struct TimeRemaining {
    double seconds = 0.0;
    bool atLeast = false; // the erase is still going: the update needs this long and more
};

// Out-of-range positions are taken at the nearest sensible one (no negative
// counts, no more blocks sent than there are).
TimeRemaining EstimateRemaining(const UpdatePosition& position);

// "mm:ss" (minutes at least two digits, as the elapsed time is shown), rounded
// up, so that "00:00" means done; a lower bound is rounded down and shown with
// a leading ">" (">01:05": more than 1 min 5 s).
std::string FormatRemaining(double seconds, bool atLeast);
