// The least time an update can take: the pauses the protocol imposes, taken
// from the loader's own (update/pacing.h) through tests/support/pacing.h,
// which also holds them equal to the ones the simulated instrument checks the
// loader against; and the floor of a measured update, those pauses summed
// over the counts in the instrument's record.
//
// Constants and a function of the record alone: used by update_bench's
// children and its printed tables, on any thread.
#pragma once

#include "tests/support/pacing.h"
#include "bench/sim_record.h"

namespace bench {

// ---- the protocol's pauses, as the loader and the instrument impose them ----
// Before the block count and each checksum (and START).
inline constexpr double LOADER_REPLY_PAUSE = pacing::REPLY_PAUSE;
inline constexpr double LOADER_BLOCK_PAUSE = pacing::BLOCK_PAUSE; // before each block's first chunk
inline constexpr int CHUNKS_PER_BLOCK = pacing::CHUNKS_PER_BLOCK;
inline constexpr double LOADER_CHUNK_PAUSE = pacing::CHUNK_PAUSE; // after each 256-byte chunk
inline constexpr double LOADER_NOTIFY_PAUSE = pacing::NOTIFY_PAUSE; // receive handler, per notification
// Receive handler, after each read of what is waiting (a message on a
// pseudo-terminal comes in one).
inline constexpr double LOADER_LOOK_AGAIN_PAUSE = pacing::LOOK_AGAIN_PAUSE;
// A message's notification, read in one go whatever its length.
inline constexpr double LOADER_RECEIVE_PAUSE = LOADER_NOTIFY_PAUSE + LOADER_LOOK_AGAIN_PAUSE;
inline constexpr double LOADER_SCAN_PAUSE = pacing::SCAN_PAUSE; // Start, per port opened

// The pauses the protocol imposes between "START" arriving at the instrument
// and the instrument sending "SUCCESSFUL UPDATE", from the record's counts.
struct Floor {
    int blocks = 0;
    double replies = 0, beforeBlocks = 0, chunks = 0, notifications = 0, lookAgain = 0, sim = 0;
    double total() const { return replies + beforeBlocks + chunks + notifications + lookAgain + sim; }
    // The worker takes a block's 128th pause after the block has left, while the
    // instrument already asks for the next checksum: it overlaps the next request.
    double criticalPath() const { return total() - blocks * LOADER_CHUNK_PAUSE; }
};

// The floor of the update `t` records.
Floor FloorOf(const bench::UpdateTimeline& t);

} // namespace bench
