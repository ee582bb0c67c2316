// Quit requests from outside the window (on POSIX: SIGTERM, SIGINT, SIGHUP).
//
// A request never acts inside the signal handler: it is carried to the event
// loop and answered on the user-interface thread, where the window's own Quit
// is answered. With no instrument connected the loader quits as Quit does; while
// one is connected the update is let run to its end (an instrument abandoned
// while it erases or programs its flash is left without firmware), and the
// loader quits once it has ended. A second request in the meantime quits at
// once; the settings are saved either way. A request also dismisses the
// message box that is up, if any, and every one shown after it (what they say
// is in the log already): nobody may be there to press OK, and a box waiting
// for OK would hold the quit.
#pragma once

// The log line shown when a request has to wait for the end of the update.
inline constexpr const char* QUIT_DEFERRED_LOG_LINE =
    "\nSignal received: the loader quits once the update has ended\n";

// Starts listening for the requests. Needs the user-interface thread and the
// main panel; a second call while installed does nothing. Returns 0, or -1
// (reported on stderr) when the requests cannot be listened for: the loader
// then runs on, without them.
int InstallQuitSignals();
// Gives the requests back to the system's default handling and stops
// listening. Safe to call when not installed.
void RemoveQuitSignals();

// The window's answer to one request, on the user-interface thread. Platform-free.
void OnQuitRequest();
// What answers each request (user-interface thread): the window's
// OnQuitRequest unless another front end sets its own before installing.
using QuitRequestHandler = void (*)();
void SetQuitRequestHandler(QuitRequestHandler handler);
// Answers one request with the handler set. Called by the platform's listener.
void AnswerQuitRequest();
