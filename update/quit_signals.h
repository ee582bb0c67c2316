// The listener for quit requests from outside the program (on POSIX: SIGTERM,
// SIGINT, SIGHUP; on Windows: the console's events and the end of the
// session), which both front ends share through the core's door
// (update/loader_core.h).
//
// A request never acts inside the signal handler: it is carried to the event
// loop and answered on the user-interface thread (AnswerQuitRequest), where
// the core's quit rule decides and the front end acts on its answer. A
// request also dismisses the message box that is up, if any, and every one
// shown after it (what they say is in the log already): nobody may be there
// to press OK, and a box waiting for OK would hold the quit.
#pragma once

// Starts listening for the requests. Needs the user-interface thread; a
// second call while installed does nothing. Returns 0, or -1 (reported on
// stderr) when the requests cannot be listened for: the loader then runs on,
// without them.
int InstallQuitSignals();
// Gives the requests back to the system's default handling and stops
// listening. Safe to call when not installed.
void RemoveQuitSignals();

// Answers one request on the user-interface thread: the core's quit rule,
// then the front end's handler (update/loader_core.cpp). Called by the
// platform's listener.
void AnswerQuitRequest();
