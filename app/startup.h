// Start-up and shutdown of the loader: the main routine's whole sequence.
// Runs on the thread that becomes the user-interface thread.
#pragma once

#include <string>

// Loads the main panel, restores the settings, runs the driver step once,
// runs the event loop, then releases the image and saves the settings.
// The command line is not handed on (the toolkit sees only the program's name).
// Returns the process exit code (the panel load's negative error if it fails).
int LoaderMain(int argc, char** argv);

// The pieces of LoaderMain, for tests that drive the event loop themselves.
// StartLoader returns the main panel's handle, or the load's negative error;
// from its success until ShutDownLoader, SIGTERM, SIGINT and SIGHUP are quit
// requests answered by the event loop (the core's quit rule, then the
// window's answer: app/window_presenter.h).
int StartLoader(int argc, char** argv);
// Ends the run: waits for a worker still finishing, releases the image, writes
// the settings, gives the quit signals back to their default and discards the
// main panel; returns the discard's result.
int ShutDownLoader();
