// The in-process measurements, one per child of update_bench: the loader
// runs in this process with its real panels (offscreen) and its real event
// loop (RunUserInterface) on the main thread, which is the user-interface
// thread; a watcher thread waits, without polling, for what ends the
// measurement and then ends the event loop. Each prints its figures on stdout
// as "key value" lines (bench/measure.h) for the parent, "problem" among them,
// and returns the child's exit status.
//
// Owns: a whole update against the simulated instrument (with the longest
// hold of the event loop, and with zero bytes streaming on another port),
// Start with every port mapped, and the pieces of an update's CPU and time
// (the idle window, the update timer's display, the worker's pacing).
#pragma once

#include <string>

namespace bench {

// One whole update of `blocks` blocks of the image in `dir` against the
// simulated instrument `simPath`.
// With `stall`, the event loop is run by ui::ProcessEventsUntil, which comes
// back to the benchmark at least every 10 ms when nothing holds it: the
// longest gap between two returns is the longest time the window was held.
// (Its wake-ups cost CPU, so the CPU figures come from runs without it.)
// With `zeroStream`, a second simulator streams zero bytes at 2000 a second on
// another port for the whole update, as an unrelated device might.
int MeasureUpdate(const std::string& dir, const std::string& simPath, int blocks, bool stall,
                  bool zeroStream);

// `repeats` presses of Start with the port map in `dir`, the prompt closed by
// hand after each.
int MeasureScan(const std::string& dir, int repeats);

// `count` ports that appear at once while the connection prompt is up (the
// port map in `dir` names them from BURST_FIRST_COM on, where nothing is at
// Start): the time until every one is open and listened to, and the longest
// time the event loop was held meanwhile (measured as with `stall` above).
int MeasureBurst(const std::string& dir, int count);

// What an update's CPU and time are made of, measured piece by piece for
// `seconds` each.
int MeasureIdle(const std::string& dir, double seconds);

} // namespace bench
