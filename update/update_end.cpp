// The end of an update and of the scan. User-interface thread only.
#include "update/update_end.h"

#include "base/worker_pool.h"
#include "serial/port_watch.h"
#include "serial/serial.h"
#include "update/session_hold.h"
#include "update/update_observer.h"
#include "update/update_record.h"

void DiscardWorkerPool()
{
    Update.TransferActive = 0;
    Update.WorkerPool.reset(); // waits for the worker to return
}

void EndScan()
{
    if (!Update.Scanning)
        return;
    Update.Scanning = false;
    StopPortWatch(); // no port is opened after this, whether the banner came or the user gave up
    for (int port = FIRST_PORT; port <= LAST_PORT; ++port) {
        if (Update.PortOpenResult[port] == 0 && port != Update.BootPort) {
            InstallComCallback(port, 0, 0, 0, nullptr, nullptr);
            CloseCom(port);
        }
    }
    Observer().ScanEnded();
}

void StopUpdate()
{
    // From the moment "START" went out the instrument may be erasing its
    // flash: abandoning it then would leave it with no firmware and the
    // technician with no outcome. The update runs to what the instrument says,
    // or to the loader's time limit, and ends as a failure or a success shown
    // in the window. The button is dim by then, but a press queued before it
    // went dim still arrives here.
    if (Update.UpdateRunning) {
        Observer().Log(Update.EraseStarted
                           ? "\nStop refused: the instrument is erasing or programming its flash, "
                             "the update runs to its end\n"
                           : "\nStop refused: the instrument was told to start and may be erasing its "
                             "flash, the update runs to its end\n");
        return;
    }
    if (Update.TransferActive)
        DiscardWorkerPool();
    EndUpdate();
}

void EndUpdate()
{
    if (int port = Update.BootPort; port != 0) {
        InstallComCallback(port, 0, 0, 0, nullptr, nullptr);
        CloseCom(port);
    }
    Update.BootPort = 0;
    Update.BootDetected = 0;
    if (Update.UpdateRunning)
        HoldSessionEnd(false);
    Update.UpdateRunning = false;
    for (std::string& text : Update.UnfinishedText)
        text.clear();
    Observer().Idle();
}
