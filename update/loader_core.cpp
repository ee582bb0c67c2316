// The core's door (loader_core.h). User-interface thread only.
#include "update/loader_core.h"

#include "base/worker_pool.h"
#include "image/image.h"
#include "serial/port_watch.h"
#include "serial/serial.h"
#include "update/port_scan.h"
#include "update/quit_signals.h"
#include "update/release_gate.h"
#include "update/session_hold.h"
#include "update/session_inhibit.h"
#include "update/update_end.h"
#include "update/update_journal.h"
#include "update/update_record.h"
#include "update/update_timer.h"

namespace {

CoreSetup setUp;
QuitHandler quitHandler = nullptr;

} // namespace

void SetUpCore(const CoreSetup& setup)
{
    setUp = setup;
    InstallUpdateObserver(setup.observer ? *setup.observer : NoObserver(), setup.reportDir);
    TicksPerSecond = setup.ticksPerSecond < 1 ? 1 : setup.ticksPerSecond;
    SessionHoldHook = setup.holdSession ? InhibitSessionEnd : nullptr;
    SetSessionUnavailableReport(setup.sessionUnavailable);
    SetPortLostCallback(OnPortLost);
}

CoreSetup CoreSetupNow()
{
    CoreSetup now = setUp;
    now.ticksPerSecond = TicksPerSecond;
    now.holdSession = SessionHoldHook != nullptr;
    return now;
}

bool UseImageFile(const std::string& fileName, std::string* why)
{
    Image.FileName = fileName;
    return ReadImageInfo(Image.FileName, why) == ImageResult::Ok;
}

bool StartScan(const std::vector<int>& ports)
{
    Update.QuitWhenIdle = false; // a quit put off during the last update was answered, or forgotten
    return ScanPorts(ports);
}

void SetReleaseOptions(const ReleaseOptions& options) { ReleaseSettings = options; }

bool CheckRelease() { return CheckReleaseAtStart(); }

const ReleaseCheck& LastReleaseCheck() { return CheckedRelease(); }

std::string CheckedImagePath() { return Image.SizedPath.empty() ? Image.FileName : Image.SizedPath; }

std::string ReleaseRefusalText(ReleaseReason reason) { return ReleaseRefusedMessage(reason); }

std::vector<int> EveryPort() { return AllPorts(); }

void GiveUpScan() { EndScan(); }

void TickCore() { UpdateTick(); }

QuitAnswer AnswerQuit()
{
    if (!Update.UpdateRunning) {
        // A boot port held with no update running (the image was refused when
        // the instrument announced itself) is let go as Stop would.
        if (Update.BootPort.load() != 0)
            StopUpdate();
        return QuitAnswer::Now;
    }
    if (!Update.QuitWhenIdle) {
        Update.QuitWhenIdle = true;
        return QuitAnswer::AtUpdateEnd;
    }
    return QuitAnswer::Anyway;
}

bool TakeQuitAtUpdateEnd()
{
    const bool asked = Update.QuitWhenIdle;
    Update.QuitWhenIdle = false;
    return asked;
}

void AnswerQuitRequest()
{
    const QuitAnswer answer = AnswerQuit();
    if (quitHandler)
        quitHandler(answer);
}

int ListenForQuitRequests(QuitHandler handler)
{
    quitHandler = handler;
    return InstallQuitSignals();
}

void StopListeningForQuitRequests() { RemoveQuitSignals(); }

CoreStatus Status()
{
    CoreStatus status;
    status.scanning = Update.Scanning;
    status.updateRunning = Update.UpdateRunning;
    status.bootPort = Update.BootPort.load();
    return status;
}

std::string WaitForReport(double seconds) { return WaitForReports(seconds) ? LastReportPath() : ""; }

bool InterruptRunningUpdate() { return InterruptUpdate(); }

double InterruptedUpdateEndSeconds(int ticksPerSecond)
{
    return SUCCESS_SETTLE_SECONDS + 2.0 / ticksPerSecond;
}

void FinishWorker()
{
    RequestWorkerStop();
    Update.WorkerPool.reset(); // waits for the worker to return
}

void ShutDownCore()
{
    // A worker may still be finishing the block it is writing: wait for it
    // before the image it reads goes away.
    Update.WorkerPool.reset();
    WaitForReports(); // the last update's report may still be being written
    StopPortWatch(); // the prompt may still be up
    ReleaseImage();
}

void ResetCoreForTesting()
{
    EndScan();
    FinishWorker();
    Update.BootPort = 0;
    Update.BootDetected = 0;
    Update.TransferActive = 0;
    Update.DataHold = 0;
    Update.UpdateState = UpdateState::None;
    Update.ShownState = UpdateState::None;
    Update.BlockNumber = 0;
    Update.BytesSent = 0;
    Update.LastPercent = 0;
    Update.TickCount = 0;
    Update.ElapsedSeconds = 0;
    Update.Outcome = UpdateOutcome::None;
    Update.Cause = FailureCause::None;
    Update.Scanning = false;
    Update.EraseStarted = false;
    Update.UpdateRunning = false;
    Update.Step = DialogueStep::StartOk;
    Update.Limits = PROGRESS_LIMITS;
    Update.QuitWhenIdle = false;
    for (std::string& text : Update.UnfinishedText)
        text.clear();
}
