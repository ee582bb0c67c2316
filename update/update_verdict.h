// The outcome of an update as a value: what the instrument was left in and
// why the update ended. Verdict() reads the update record; the update timer's
// display and the command line's exit code both go by it.
// User-interface thread only.
#pragma once

#include "update/update_record.h"
#include "report/update_stage.h"

#include <string>

// The outcome of an update, as a value: what the window's display and the
// command line's exit code both read.
struct UpdateVerdict {
    UpdateStage stage = UpdateStage::Untouched;
    FailureCause cause = FailureCause::None;
    bool eraseStarted = false; // "START OK" came: the flash no longer holds the old firmware
    // Blocks written: sent whole and not refused (an "ERROR" before the next
    // "LOAD CRC" refuses the block just sent); never more than `blocks`.
    int block = 0;
    int blocks = 0; // blocks of the image
    bool success() const { return stage == UpdateStage::Success; }
};

// The verdict on the update that has just ended (or is ending).
UpdateVerdict Verdict();

// The 1-based block an ended update stopped in: the one after the last block
// written, never beyond the image's last (0 for an image of no blocks).
int StoppedInBlock(const UpdateVerdict& verdict);
// After a failure, the line that says, in the current language, what state
// the instrument is in and what to do next; "" after a success.
std::string InstrumentStateLine(const UpdateVerdict& verdict);
// A failure's cause in a few words, for the report ("" for None).
const char* FailureCauseText(FailureCause cause);
