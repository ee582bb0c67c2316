// The port scan behind Start and the receive handler every scanned port gets.
// All on the user-interface thread.
#pragma once

#include <string>
#include <vector>

// Start: checks the release (update/release_gate.h), then opens each of
// `ports` (COM numbers, through the port map) that is there and asks the
// front end to have the instrument connected; until the scan ends, a port of
// the list that appears is opened too (serial/port_watch.h). False, with no
// port opened, when the release was refused.
bool ScanPorts(const std::vector<int>& ports);
// COM1..COM99: every port of the map, which the window scans.
std::vector<int> AllPorts();

// Receive handler installed on every scanned port. It acts on messages, each
// what the instrument sends up to its line end, in the order they came; the
// start of one whose rest has not come yet is kept for the port's next bytes.
void OnPortData(int port, int eventMask, void* data);

// What the receive handler hands the dialogue, message by message: for a tool
// that checks the handler's framing (the fuzz target of the receive handler).
// Called with `acted` false just before the dialogue acts on the message, and
// with true just after (the message as the dialogue left it). None by default.
using MessageInspector = void (*)(int port, const std::string& message, bool acted);
void SetMessageInspector(MessageInspector inspector);

// The serial layer's PortLost callback: the boot port's loss goes to the
// dialogue (OnBootPortLost); a port listened to while the scan is on is
// logged, closed, and opened again when its device comes back.
void OnPortLost(int port);
