// The outcome of an update as a value: what the instrument was left in and
// why the update ended. Verdict() reads the update record; the update timer's
// display and the command line's exit code both go by it.
// User-interface thread only.
#pragma once

#include "update/update_record.h"

#include <string>

// What an ended update left the instrument in, from what went out and what
// the instrument and its line said.
enum class UpdateStage {
    Success, // "SUCCESSFUL UPDATE" and every byte of the image went out
    Untouched, // ended before "START OK": the flash was never erased
    Erased, // ended after "START OK" and before the first block went out whole
    StoppedAtBlock, // ended with `block` of `blocks` blocks sent
    LineLost, // the instrument's port went away
    Silent, // the instrument did not move the dialogue on within its limit
};

// The outcome of an update, as a value: what the window's display and the
// command line's exit code both read.
struct UpdateVerdict {
    UpdateStage stage = UpdateStage::Untouched;
    FailureCause cause = FailureCause::None;
    bool eraseStarted = false; // "START OK" came: the flash no longer holds the old firmware
    int block = 0; // blocks sent whole
    int blocks = 0; // blocks of the image
    bool success() const { return stage == UpdateStage::Success; }
};

// The verdict on the update that has just ended (or is ending).
UpdateVerdict Verdict();

// After a failure, the line that says, in the current language, what state
// the instrument is in and what to do next; "" after a success.
std::string InstrumentStateLine(const UpdateVerdict& verdict);

// "success", "untouched", "erased", "stopped_at_block", "line_lost", "silent".
const char* UpdateStageName(UpdateStage stage);
// A failure's cause in a few words, for the report ("" for None).
const char* FailureCauseText(FailureCause cause);
