// The pauses the loader keeps in the bootloader's dialogue and at Start, in
// seconds, each one a Delay (base/delay.h). The bootloader has no flow
// control: it needs these gaps to parse a reply and to write its flash.
#pragma once

// Before every reply the bootloader gets: START, the block count, each checksum.
inline constexpr double REPLY_PAUSE = 0.1;
// Before a block's first chunk, and after each 256-byte chunk of it (the
// bootloader's flash writes need it).
inline constexpr double PAUSE_BEFORE_BLOCK = 0.1;
inline constexpr double PAUSE_AFTER_CHUNK = 0.05;
// Start: after each port it opened, before the next.
inline constexpr double SETTLE_AFTER_OPEN = 0.1;
// The receive handler: once per notification, so a message has arrived whole;
// and after each read of what is waiting, since a message still arriving at
// 38400 baud (a byte every 0.26 ms) has its next bytes in the queue by then.
inline constexpr double RX_SETTLE = 0.05;
inline constexpr double RX_LOOK_AGAIN = 0.001;
// The receive handler, when what it read ends inside a message (no line end
// yet): how long it waits for that message's next byte before judging the
// message as it stands. A message still arriving comes a byte every 0.26 ms
// at 38400 baud, or in USB packets a few milliseconds apart: this is far
// beyond that, and keeps the event loop's longest hold (this, the 0.05 s
// above and a reply's 0.1 s) well under half a second. Messages that end
// with their line end are never waited on.
inline constexpr double RX_REST_OF_MESSAGE = 0.2;
