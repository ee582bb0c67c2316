// The pauses the update protocol prescribes, in one place for the tests and
// the benchmark. The simulated instrument declares the three it checks the
// loader against (tools/sim/sim_protocol.h, strict pacing): they are taken
// from there. The loader keeps its own as file-local constants
// (image/transfer_worker.cpp, update/dialogue.cpp, update/port_scan.cpp);
// the values below are theirs.
#pragma once

#include "image/image.h"
#include "tools/sim/sim_protocol.h"

#include <cstddef>

namespace pacing {

// Before every reply the bootloader gets: START, the block count, each checksum.
inline constexpr double REPLY_PAUSE = sim::PACE_REPLY;
// Before each block's first chunk.
inline constexpr double BLOCK_PAUSE = sim::PACE_BLOCK;
// After each chunk of a block (the last one's is taken once the block has left).
inline constexpr double CHUNK_PAUSE = sim::PACE_CHUNK;
// A block goes out as CHUNKS_PER_BLOCK writes of CHUNK_SIZE bytes.
inline constexpr std::size_t CHUNK_SIZE = sim::CHUNK_SIZE;
inline constexpr int CHUNKS_PER_BLOCK = static_cast<int>(BLOCK_SIZE / CHUNK_SIZE);
static_assert(CHUNK_SIZE * CHUNKS_PER_BLOCK == BLOCK_SIZE);
static_assert(sim::BLOCK_SIZE == BLOCK_SIZE);

// The receive handler: a pause per notification, and one after each read of
// what is waiting (a message on a pseudo-terminal comes in one read).
inline constexpr double NOTIFY_PAUSE = 0.05;
inline constexpr double LOOK_AGAIN_PAUSE = 0.001;
// Start: a pause per port it opened.
inline constexpr double SCAN_PAUSE = 0.1;

} // namespace pacing
