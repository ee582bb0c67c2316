/*
 * Multiplies the counts in an update's record by the protocol's pauses, one Floor field per kind
 * of pause.
 */
#include "bench/protocol_floor.h"

namespace bench {

Floor FloorOf(const bench::UpdateTimeline& t)
{
    Floor f;
    f.blocks = static_cast<int>(t.blocks.size());
    // Three blocks therefore cost four reply pauses.
    f.replies = (f.blocks + 1) * LOADER_REPLY_PAUSE; // the block count and each checksum
    f.beforeBlocks = f.blocks * LOADER_BLOCK_PAUSE;
    f.chunks = f.blocks * CHUNKS_PER_BLOCK * LOADER_CHUNK_PAUSE;
    f.notifications = t.messagesToLoader * LOADER_NOTIFY_PAUSE;
    f.lookAgain = t.messagesToLoader * LOADER_LOOK_AGAIN_PAUSE;
    f.sim = t.SimPauseTotal();
    return f;
}

} // namespace bench
