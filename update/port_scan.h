// Port scan, receive handler, the Quit/Stop buttons and the end of an update.
// Handlers bound by the user-interface file: Transfert (controls 2..5 of the
// main panel) and Sortir (close of either panel). All on the user-interface thread.
#pragma once

int Transfert(int panel, int control, int event);
int Sortir(int panel, int event);

// Start: scans COM1..COM99 and shows the connection prompt.
void ScanPorts();
// Stop: abandons the update (when the Stop button is not dimmed).
void StopUpdate();
// Returns the window to idle after an update.
void EndUpdate();

// Receive handler installed on every scanned port.
void OnPortData(int port, int eventMask, void* data);
