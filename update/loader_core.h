// The core's door: the one way a front end (the window, app/; the command
// line, cli/) drives updates. A front end sets the core up, starts a scan on
// its ports, gives it up, asks for Stop, ticks the update's clock while an
// update runs, hands quit requests to the core's one rule and reads the
// status it may show; everything an update does comes back through its
// observer (update/update_observer.h). Only the core reads or writes the
// update and image records.
//
// Threads: the user-interface thread only (the thread that runs the event
// loop the serial layer's notifications arrive on).
#pragma once

#include "image/release_check.h"
#include "update/update_observer.h"

#include <string>
#include <vector>

struct CoreSetup {
    // The front end's observer (null: nothing is shown), behind the journal
    // that writes each update's report into `reportDir` ("": none).
    UpdateObserver* observer = nullptr;
    std::string reportDir;
    // Ticks of the update's clock a second (the front end calls TickCore
    // that often while an update runs); below 1 counts as 1.
    int ticksPerSecond = 1;
    // The session (log out, shut down, sleep) is asked to wait while an
    // update runs (update/session_inhibit.h). Off in tests.
    bool holdSession = false;
    // Where the reason that the session could not be held goes, once per
    // process (null: stderr, in the window's name).
    void (*sessionUnavailable)(const std::string& why) = nullptr;
};

// Sets the core up; a second call replaces the whole setup (the report of an
// update still being written is finished first). The loss of a port is
// handled from here on.
void SetUpCore(const CoreSetup& setup);
// The setup in force, to change one piece of it.
CoreSetup CoreSetupNow();

// The image file the next updates send: a bare name is looked up beside the
// executable, then in the user's own folder. Reads and sizes it at once, so a
// wrong file is refused before any port is opened: false with `why` set
// (nothing is shown). The window keeps the product's own file.
bool UseImageFile(const std::string& fileName, std::string* why);

// Start: opens each of `ports` (COM numbers, through the port map) and asks
// the front end to have the instrument connected (WaitingForInstrument).
// False when the release was refused (or its image could not be read)
// before any port was opened: the refusal was logged and the observer told.
bool StartScan(const std::vector<int>& ports);
// COM1..COM99: every port of the map, which the window scans.
std::vector<int> EveryPort();
// The technician gave up waiting: no port is opened after this, and the
// scanned ports other than the boot port are closed. Nothing when no scan is
// on.
void GiveUpScan();
// Stop: lets go of the instrument, unless an update runs (from "START" on it
// runs to its end, and the log says so). The end of an update's own
// (update/update_end.h), named here as the door's.
void StopUpdate();
// One tick of the update's clock.
void TickCore();

// A quit request, as the core's one rule answers it.
enum class QuitAnswer {
    // No update runs: quit (a boot port held with no update running, after an
    // image refused, has been let go as Stop would).
    Now,
    // The first request while an update runs: the update is let run to its
    // end (an instrument abandoned while it erases or programs its flash is
    // left without firmware). TakeQuitAtUpdateEnd says so once it has ended.
    AtUpdateEnd,
    // Asked again while the update runs: the person (or the system shutting
    // down) will not wait.
    Anyway,
};
QuitAnswer AnswerQuit();
// Whether a request was answered AtUpdateEnd since the last scan began;
// clears it. The window quits at the update's end when it was.
bool TakeQuitAtUpdateEnd();
// What acts on each answer (user-interface thread).
using QuitHandler = void (*)(QuitAnswer answer);
// Listens for quit requests from outside (update/quit_signals.h), each
// answered by AnswerQuit and then `handler`. Returns 0, or -1 (said on
// stderr) when they cannot be listened for.
int ListenForQuitRequests(QuitHandler handler);
// Gives the requests back to the system's default handling.
void StopListeningForQuitRequests();

// What a front end may show or act on.
struct CoreStatus {
    bool scanning = false; // the scan is on: ports are watched for the banner
    bool updateRunning = false; // from "START" to the update's end
    int bootPort = 0; // the instrument's port while it is held, else 0
};
CoreStatus Status();

// The update's report: waits until it has been written (at most `seconds`
// when given: a disk that does not answer must not hold an interrupted run);
// its file, or "" when none was written.
std::string WaitForReport(double seconds = -1);
// Asked twice to quit during an update: the update ends at once, as any other
// does, with its outcome and its report (nothing more is sent). False when no
// update is running or it is already ending.
bool InterruptRunningUpdate();
// The release's policy: what the command line adds to the build's keys and
// the station file.
void SetReleaseOptions(const ReleaseOptions& options);
// The release check that Start makes, without a scan: the policy read, the
// image of UseImageFile and its signature checked. False when refused.
bool CheckRelease();
// The last release check made (at Start or by CheckRelease).
const ReleaseCheck& LastReleaseCheck();
// The image as it was sized: its path.
std::string CheckedImagePath();
// The box's text for a refusal, in the current language.
std::string ReleaseRefusalText(ReleaseReason reason);

// How long an interrupted update may take to end on a clock of that many
// ticks a second: a success the instrument already reported is judged as it
// settles, at the next whole tick after it.
double InterruptedUpdateEndSeconds(int ticksPerSecond);
// Tells a worker still writing to finish its block and waits for it; nothing
// more is sent.
void FinishWorker();
// The end of the run: the worker finished, the last report written, the port
// watch stopped and the image released.
void ShutDownCore();

// Gives up a scan still on, waits for a worker still running, and puts the
// update record and the quit rule back as they are at start-up (a port the
// record names is not closed here), for tests that run many updates in one
// process.
void ResetCoreForTesting();
