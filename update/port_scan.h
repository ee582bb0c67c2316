// Port scan, receive handler and the buttons of the main panel. Handler bound
// by the user-interface file: Transfert (controls 2..5 of the main panel); the
// end of an update and Sortir are in update/update_end.h. All on the
// user-interface thread.
#pragma once

#include "update/update_end.h"

int Transfert(int panel, int control, int event);

// Start: scans COM1..COM99 and shows the connection prompt; until the prompt
// closes, a port of the map that appears is opened too (update/port_watch.h).
void ScanPorts();

// Receive handler installed on every scanned port. It acts on messages, each
// what the instrument sends up to its line end, in the order they came; the
// start of one whose rest has not come yet is kept for the port's next bytes.
void OnPortData(int port, int eventMask, void* data);

// The serial layer's PortLost callback: the boot port's loss goes to the
// dialogue (OnBootPortLost); a port listened to while the prompt is up is
// logged, closed, and opened again when its device comes back.
void OnPortLost(int port);
