// The end of an update and of the connection prompt: Stop, the return to idle
// and the closing of either panel (the handler Sortir, bound by the
// user-interface file to the close of both panels). The port scan, the
// dialogue and the update timer end an update through here. All on the
// user-interface thread.
#pragma once

int Sortir(int panel, int event);
// Stop: abandons the update (when the Stop button is not dimmed).
void StopUpdate();
// Returns the window to idle after an update.
void EndUpdate();
// Tells the transfer worker to finish and waits for it.
void DiscardWorkerPool();
