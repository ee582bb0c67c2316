// The bootloader dialogue: recognises the banner and the bootloader's requests
// in the messages the receive handler collected, answers them, and holds the
// instrument to the dialogue's order: a request out of order, or one the
// loader cannot answer, ends the update as a failure.
// User-interface thread only (inside OnPortData).
#pragma once

#include "update/update_record.h"

#include <string>
#include <string_view>
#include <vector>

inline constexpr const char* BANNER_KEYWORD = "KD817-KD818 Bootloader version";

// Whether a message holds "ERROR" (in any letter case): acted on whatever its
// length and whatever came with it.
bool IsErrorText(std::string_view text);

// Offered first, once per notification, every message it read: an "ERROR"
// in any of them ends the update before the others are acted on, so nothing
// more is written after it (no block, no reply).
void ActOnErrorFirst(const std::vector<std::string>& messages);

// Offered each message of 6 bytes or more, or holding "ERROR" (zero bytes removed), that a
// notification read, in the order they came; may act on it and may replace or
// empty it before it is logged.
void RecognizeBootloaderText(int port, std::string& text);

// The update is over, as the instrument or its line tells: stops the worker
// and leaves the judgement to the update timer. A failure is never undone;
// the first failure's `cause` is the one the verdict gives.
void ReportOutcome(UpdateOutcome outcome, FailureCause cause = FailureCause::InstrumentError);

// Starts an update on BootPort once the banner is recognised.
void BeginUpdate();

// Called when a port's device goes away, once everything it sent before has
// been acted on: the loss of the boot port ends the update as a failure, as
// an "ERROR" would, unless the instrument had already reported its success
// (one that restarts into its new firmware at once drops its line).
void OnBootPortLost(int port);
