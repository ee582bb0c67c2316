// How far an ended update came, which says what state the instrument is in,
// and the stage's name in the command line's events and the reports. A value
// type and its names only: platform-free, no state, any thread.
#pragma once

// What an ended update left the instrument in, from what went out and what
// the instrument and its line said.
enum class UpdateStage {
    Success, // "SUCCESSFUL UPDATE" and every byte of the image went out
    Untouched, // the instrument answered "START" with "ERROR": the flash was never erased
    Erased, // ended after "START OK" and before the first block went out whole
    StoppedAtBlock, // ended with `block` of `blocks` blocks sent
    LineLost, // the instrument's port went away
    Silent, // the instrument did not move the dialogue on within its limit
    // "START" went out and the instrument never confirmed it with "START OK":
    // it may have begun erasing, or not.
    StateUnknown,
    // The loader was interrupted during the update: nothing more was sent.
    Interrupted,
};

// "success", "untouched", "erased", "stopped_at_block", "line_lost", "silent",
// "state_unknown", "interrupted".
const char* UpdateStageName(UpdateStage stage);
