// The bootloader dialogue: recognises the banner and the bootloader's requests
// in the text the receive handler collected, and answers them.
// User-interface thread only (inside OnPortData).
#pragma once

#include "update/update_record.h"

#include <string>

inline constexpr const char* BANNER_KEYWORD = "KD817-KD818 Bootloader version";

// Offered every received text of 6 bytes or more (zero bytes removed); may act
// on it and may replace or empty it before it is logged.
void RecognizeBootloaderText(int port, std::string& text);

// The update is over, as the instrument or its line tells: stops the worker
// and leaves the judgement to the update timer. A failure is never undone.
void ReportOutcome(UpdateOutcome outcome);

// Starts an update on BootPort once the banner is recognised.
void BeginUpdate();

// Called when a port's device goes away: the loss of the boot port ends the
// update as a failure, as an "ERROR" would.
void OnBootPortLost(int port);
