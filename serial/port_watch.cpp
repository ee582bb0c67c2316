// The watch over the port map's devices while the connection prompt is up
// (port_watch.h). The watcher thread looks at every watched name that is not
// open, one look apart, and hands on the ports whose name shows a new arrival.
// Its state is guarded by one mutex, which it never holds while it looks (it
// posts with it held: a post does not wait); each watch has a number, so what
// an ended watch posted is dropped on the user-interface thread.
#include "serial/port_watch.h"

#include "base/thread_name.h"
#include "ui/panel.h"
#include "serial/port_presence.h"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace {

struct Entry {
    WatchedPort watched;
    int offers = 0; // offers made of the current arrival
    bool again = false; // its last offer was refused for a reason that may pass
};

// Stopped and joined by its destructor too, so an exit() while the prompt is
// up never destroys a running thread.
struct Watch {
    std::mutex m;
    std::condition_variable wake;
    std::vector<Entry> entries; // guarded by m
    bool stop = false; // guarded by m
    std::thread thread;
    unsigned number = 0; // user-interface thread only
    PortAppearedHandler handler = nullptr; // user-interface thread only

    ~Watch() { Stop(); }

    void Stop()
    {
        {
            std::lock_guard<std::mutex> lock(m);
            stop = true;
        }
        wake.notify_all();
        if (thread.joinable())
            thread.join();
    }

    Entry* Find(int port) // with m held
    {
        for (Entry& e : entries)
            if (e.watched.port == port)
                return &e;
        return nullptr;
    }
};

Watch watch;

struct Offer {
    int port;
    bool lastTry;
};

// One offer per turn of the event loop: each open holds the loop for its
// settle pause, so several ports that appear together are opened one after
// the other, the window answering between them.
void Deliver(unsigned number, std::vector<Offer> offers, std::size_t next)
{
    // The handler may have stopped the watch (or a later Start replaced it).
    if (next >= offers.size() || number != watch.number || !watch.handler)
        return;
    const Offer offer = offers[next];
    const bool again = watch.handler(offer.port, offer.lastTry);
    {
        std::lock_guard<std::mutex> lock(watch.m);
        if (Entry* e = watch.Find(offer.port); e && !e->watched.open)
            e->again = again && !offer.lastTry;
    }
    if (next + 1 < offers.size())
        ui::PostToEventLoop(
            [number, offers = std::move(offers), next] { Deliver(number, offers, next + 1); });
}

void Run(unsigned number)
{
    NameThisThread("port watch");
    std::unique_lock<std::mutex> lock(watch.m);
    while (!watch.wake.wait_for(lock, PORT_LOOK_INTERVAL, [] { return watch.stop; })) {
        std::vector<std::pair<int, std::string>> names;
        for (const Entry& e : watch.entries)
            if (!e.watched.open)
                names.emplace_back(e.watched.port, e.watched.name);
        lock.unlock();
        std::vector<std::pair<int, PortPresence>> looks;
        for (const auto& [port, name] : names)
            looks.emplace_back(port, LookAtPort(name));
        lock.lock();
        if (watch.stop)
            break;
        std::vector<Offer> offers;
        for (const auto& [port, look] : looks) {
            Entry* e = watch.Find(port);
            if (!e || e->watched.open)
                continue;
            if (look.arrival != e->watched.arrival) {
                e->watched.arrival = look.arrival;
                e->offers = 0;
                e->again = look.present;
            }
            if (!look.present || !e->again)
                continue;
            e->again = false; // until the handler asks again
            ++e->offers;
            offers.push_back({port, e->offers >= PORT_APPEAR_TRIES});
        }
        if (!offers.empty())
            ui::PostToEventLoop([number, offers] { Deliver(number, offers, 0); });
    }
}

} // namespace

void StartPortWatch(std::vector<WatchedPort> ports, PortAppearedHandler handler)
{
    StopPortWatch();
    std::vector<Entry> entries;
    for (WatchedPort& p : ports)
        entries.push_back({std::move(p)});
    {
        std::lock_guard<std::mutex> lock(watch.m);
        watch.entries = std::move(entries);
        watch.stop = false;
    }
    const unsigned number = ++watch.number;
    try {
        watch.thread = std::thread(Run, number);
    } catch (const std::system_error&) {
        return; // no thread to spare: the ports found at Start are all there is, as without a watch
    }
    watch.handler = handler;
}

void StopPortWatch()
{
    watch.Stop();
    watch.handler = nullptr;
    ++watch.number;
    std::lock_guard<std::mutex> lock(watch.m);
    watch.entries.clear();
}

bool PortWatchRunning() { return watch.handler != nullptr; }

void PortWatchOpened(int port)
{
    std::lock_guard<std::mutex> lock(watch.m);
    if (Entry* e = watch.Find(port)) {
        e->watched.open = true;
        e->again = false;
    }
}

void PortWatchLost(int port)
{
    std::lock_guard<std::mutex> lock(watch.m);
    if (Entry* e = watch.Find(port)) {
        e->watched.open = false;
        e->again = false; // the same arrival is the device that went away
    }
}
