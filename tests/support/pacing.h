// The pauses the update protocol prescribes, in one place for the tests and
// the benchmark: the loader's own (update/pacing.h), and the three the
// simulated instrument checks the loader against (tools/sim/sim_protocol.h,
// strict pacing), which must be the same.
#pragma once

#include "image/image.h"
#include "update/pacing.h"
#include "tools/sim/sim_protocol.h"

#include <cstddef>

namespace pacing {

// Before every reply the bootloader gets: START, the block count, each checksum.
inline constexpr double REPLY_PAUSE = ::REPLY_PAUSE;
static_assert(REPLY_PAUSE == sim::PACE_REPLY);
// Before each block's first chunk.
inline constexpr double BLOCK_PAUSE = PAUSE_BEFORE_BLOCK;
static_assert(BLOCK_PAUSE == sim::PACE_BLOCK);
// After each chunk of a block (the last one's is taken once the block has left).
inline constexpr double CHUNK_PAUSE = PAUSE_AFTER_CHUNK;
static_assert(CHUNK_PAUSE == sim::PACE_CHUNK);
// A block goes out as CHUNKS_PER_BLOCK writes of CHUNK_SIZE bytes.
inline constexpr std::size_t CHUNK_SIZE = sim::CHUNK_SIZE;
inline constexpr int CHUNKS_PER_BLOCK = static_cast<int>(BLOCK_SIZE / CHUNK_SIZE);
static_assert(CHUNK_SIZE * CHUNKS_PER_BLOCK == BLOCK_SIZE);
static_assert(sim::BLOCK_SIZE == BLOCK_SIZE);

// The receive handler: a pause per notification, and one after each read of
// what is waiting (a message on a pseudo-terminal comes in one read).
inline constexpr double NOTIFY_PAUSE = RX_SETTLE;
inline constexpr double LOOK_AGAIN_PAUSE = RX_LOOK_AGAIN;
// Start: a pause per port it opened.
inline constexpr double SCAN_PAUSE = SETTLE_AFTER_OPEN;

} // namespace pacing
