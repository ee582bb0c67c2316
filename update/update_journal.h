// The update journal: keeps what one update does (its log, the bootloader's
// banner, the port and its USB identity, the image, each block's time, the
// verdict) and, when the update has ended, writes its report
// (report/update_report.h) into the reports' folder. It stands between the
// core and the front end's observer: every call is handed on unchanged, so
// the window and the command line get the same reports without knowing of
// them.
//
// Threads: the observer's (update/update_observer.h); the report is written
// on a thread of its own, so the user-interface thread only starts it. A
// failure to write it is said on stderr and changes nothing else.
#pragma once

#include "update/update_observer.h"

#include <string>

// Installs the journal in front of `frontEnd` as the core's observer. With
// `reportDir` "" no report is written (the journal still hands every call on).
void InstallUpdateObserver(UpdateObserver& frontEnd, const std::string& reportDir);
// The file the last ended update's report goes to ("" when none is written).
std::string LastReportPath();
// Waits until every report started has been written (or has failed); true
// when the last one was written. With `seconds` at 0 or more, waits that long
// at most, and false when the report is still being written by then.
bool WaitForReports(double seconds = -1);
