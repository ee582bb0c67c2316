// The end of an update and of the scan: Stop, the return to idle, and the
// letting go of the scanned ports. The port scan, the dialogue and the update
// timer end an update through here; a front end ends a scan the technician
// gave up on (EndScan) and asks for Stop (StopUpdate). All on the
// user-interface thread.
#pragma once

// Ends the scan: no port is opened after this, the scanned ports other than
// the boot port are closed, and the front end is told (ScanEnded). Nothing
// when no scan is on.
void EndScan();
// Stop: abandons the update, unless it has started (then one log line says
// why it runs to its end).
void StopUpdate();
// Returns to idle after an update: the boot port is let go and the front end
// told (Idle).
void EndUpdate();
// Tells the transfer worker to finish and waits for it.
void DiscardWorkerPool();
