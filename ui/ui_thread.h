// Internal to the panel layer: the cross-thread call queue that every public
// operation goes through. Toolkit-free; implemented in ui_thread.cpp, woken by
// the renderer's PostWakeUp (renderer.h).
//
// Calls made on the user-interface thread first carry out what other threads
// queued, then run at once. Calls from other threads are queued in order and
// carried out on the user-interface thread: setters without waiting, readers
// waiting for their result.
#pragma once

#include <functional>

namespace ui::detail {

bool Initialised();
// Carries out the calls queued when it begins (user-interface thread only);
// from the event loop (`fromLoop`), also what PostToEventLoop was given by
// then. What is queued while it runs waits for the next turn, and a wake-up.
void DrainQueue(bool fromLoop = false);
// What the renderer calls when the wake-up of PostWakeUp comes: DrainQueue
// from the event loop, the next queued call then posting a wake-up again.
void DrainQueueOnWakeUp();
// A setter: run now on the user-interface thread (result returned), or queued
// from another thread (result 0). ERR_NOT_INITIALISED before InitUserInterface.
int Post(std::function<int()> fn);
// A reader or an action whose caller waits: run now on the user-interface
// thread, or queued and waited for from another thread.
int Call(std::function<int()> fn);

} // namespace ui::detail
