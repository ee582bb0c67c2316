// NameThisThread: gives the calling thread a short name that the system's
// tools show (top -H, /proc/<pid>/task/<tid>/comm, a debugger), so that the
// time each of the loader's threads takes can be told apart.
//
// Called by each of the loader's own threads as it begins (the transfer
// worker, a port's reader, the port watch, the journal's writer), on that
// thread. Names are ASCII, at most 15 characters (the system keeps no more).
#pragma once

void NameThisThread(const char* name);
