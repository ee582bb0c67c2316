// The user-interface thread: the toolkit's start, the ordered cross-thread call
// queue, the event loop entry points and the descriptor watches.
//
// Owns: the QApplication (kept for the whole process: it is never destroyed, so
// no late static destructor can meet a dead toolkit), the call queue, the quit
// request and the watches. InitUserInterface's thread is the user-interface
// thread; everything here that touches Qt runs on it.
#include "ui/panel.h"
#include "ui/panel_observe.h"
#include "ui/ui_thread.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace ui {
namespace {

const QEvent::Type kDrainEvent = static_cast<QEvent::Type>(QEvent::User + 207);

// Receives, on the user-interface thread, the wake-up posted by other threads
// when they queue a call.
class Dispatcher : public QObject {
public:
    bool event(QEvent* e) override;
};

struct Core {
    std::mutex mutex;
    std::deque<std::function<void()>> queue;
    bool wakePosted = false;
    std::atomic<bool> initialised{false};
    std::thread::id uiThread;
    QApplication* app = nullptr;
    Dispatcher* dispatcher = nullptr;
    // Arguments handed to QApplication, which keeps references to them.
    int argc = 0;
    std::vector<std::string> argStore;
    std::vector<char*> argv;
    // User-interface thread only:
    bool runningQueued = false;
    QEventLoop* runLoop = nullptr;
    bool quitPending = false;
    int quitCode = 0;
};

Core& core()
{
    static Core* c = new Core; // never destroyed, like the QApplication it points to
    return *c;
}

struct Watch {
    QSocketNotifier* notifier = nullptr;
    std::function<void()> onReadable;
};

std::map<int, Watch>& watches()
{
    static auto* w = new std::map<int, Watch>;
    return *w;
}
std::atomic<int> nextWatchId{1};

void Enqueue(std::function<void()> fn)
{
    Core& c = core();
    QEvent* wake = nullptr;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        c.queue.push_back(std::move(fn));
        if (!c.wakePosted) {
            c.wakePosted = true;
            // Built under the queue's mutex, which the dispatcher takes before
            // it looks at the event: the hand-over between the threads is then
            // one the race detector sees, not only Qt's own locking.
            wake = new QEvent(kDrainEvent);
        }
    }
    if (wake)
        QCoreApplication::postEvent(c.dispatcher, wake);
}

bool Dispatcher::event(QEvent* e)
{
    {
        std::lock_guard<std::mutex> lock(core().mutex);
    }
    if (e->type() == kDrainEvent) {
        detail::DrainQueue();
        return true;
    }
    return QObject::event(e);
}

// The offscreen platform (tests, tools) reports every window operation it does
// not model, such as raising a window; those lines say nothing about the
// loader and would bury its own diagnostics.
QtMessageHandler previousHandler = nullptr;
void FilterToolkitMessages(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message.startsWith(QLatin1String("This plugin does not support")))
        return;
    if (previousHandler)
        previousHandler(type, context, message);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

bool HaveDisplay()
{
    auto set = [](const char* name) {
        const char* v = std::getenv(name);
        return v && *v;
    };
    return set("QT_QPA_PLATFORM") || set("DISPLAY") || set("WAYLAND_DISPLAY");
}

void CreateWatch(int id, int fd, std::function<void()> onReadable)
{
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    watches()[id] = Watch{notifier, std::move(onReadable)};
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [id] {
        auto it = watches().find(id);
        if (it == watches().end())
            return;
        // A copy: the callback may stop its own watch.
        auto fn = it->second.onReadable;
        fn();
    });
}

void RemoveWatch(int id)
{
    auto it = watches().find(id);
    if (it == watches().end())
        return;
    it->second.notifier->setEnabled(false);
    // The notifier may be the sender of the signal being handled right now.
    it->second.notifier->deleteLater();
    watches().erase(it);
}

} // namespace

namespace detail {

bool Initialised() { return core().initialised.load(); }

void DrainQueue()
{
    Core& c = core();
    // A queued call that itself calls the layer (a function given to
    // RunOnUiThread, a handler run by a queued click, a modal loop) must not
    // run the calls queued after it before it has finished.
    if (c.runningQueued)
        return;
    for (;;) {
        std::function<void()> fn;
        {
            std::lock_guard<std::mutex> lock(c.mutex);
            if (c.queue.empty()) {
                c.wakePosted = false;
                return;
            }
            fn = std::move(c.queue.front());
            c.queue.pop_front();
        }
        struct Running {
            bool& flag;
            explicit Running(bool& f) : flag(f) { flag = true; }
            ~Running() { flag = false; }
        } running(c.runningQueued);
        fn();
    }
}

int Post(std::function<int()> fn)
{
    if (!detail::Initialised())
        return ERR_NOT_INITIALISED;
    if (IsUiThread()) {
        DrainQueue();
        return fn();
    }
    Enqueue([fn = std::move(fn)] { fn(); });
    return 0;
}

int Call(std::function<int()> fn)
{
    if (!detail::Initialised())
        return ERR_NOT_INITIALISED;
    if (IsUiThread()) {
        DrainQueue();
        return fn();
    }
    auto done = std::make_shared<std::promise<int>>();
    auto result = done->get_future();
    Enqueue([fn = std::move(fn), done] { done->set_value(fn()); });
    return result.get();
}

} // namespace detail

int InitUserInterface(int argc, char** argv)
{
    Core& c = core();
    if (c.initialised.load())
        return IsUiThread() ? 0 : ERR_NOT_INITIALISED;
    if (!HaveDisplay()) {
        std::fprintf(stderr, "loader: no display (set DISPLAY, WAYLAND_DISPLAY or QT_QPA_PLATFORM)\n");
        return ERR_NOT_INITIALISED;
    }
    c.argStore.clear();
    for (int i = 0; argv && i < argc; ++i)
        if (argv[i])
            c.argStore.emplace_back(argv[i]);
    if (c.argStore.empty())
        c.argStore.emplace_back("loaderRV2207-KD818");
    c.argv.clear();
    for (auto& s : c.argStore)
        c.argv.push_back(s.data());
    c.argv.push_back(nullptr);
    c.argc = static_cast<int>(c.argStore.size());
    previousHandler = qInstallMessageHandler(FilterToolkitMessages);
    c.app = new QApplication(c.argc, c.argv.data());
    // QApplication adopts the desktop's locale for the C library too, which
    // would make every "%f" in the loader's texts write "1,08" on a French or
    // German desktop; the texts are the product's and use a full stop.
    std::setlocale(LC_NUMERIC, "C");
    QApplication::setStyle(QStringLiteral("Fusion"));
    QApplication::setQuitOnLastWindowClosed(false);
    c.dispatcher = new Dispatcher;
    c.uiThread = std::this_thread::get_id();
    c.initialised.store(true);
    return 0;
}

bool IsUiThread() { return detail::Initialised() && std::this_thread::get_id() == core().uiThread; }

int RunUserInterface()
{
    if (!detail::Initialised())
        return ERR_NOT_INITIALISED;
    if (!IsUiThread())
        return ERR_NOT_INITIALISED;
    detail::DrainQueue();
    Core& c = core();
    if (c.quitPending) {
        c.quitPending = false;
        return c.quitCode;
    }
    QEventLoop loop;
    QEventLoop* outer = c.runLoop;
    c.runLoop = &loop;
    const int code = loop.exec();
    c.runLoop = outer;
    c.quitPending = false;
    return code;
}

void QuitUserInterface(int code)
{
    detail::Post([code] {
        Core& c = core();
        if (c.runLoop) {
            c.runLoop->exit(code);
        } else {
            // Asked before the loop runs (or between runs): the next
            // RunUserInterface returns at once.
            c.quitPending = true;
            c.quitCode = code;
        }
        return 0;
    });
}

bool QuitRequested()
{
    bool pending = false;
    detail::Call([&pending] {
        pending = core().quitPending;
        return 0;
    });
    return pending;
}

bool ProcessEventsUntil(const std::function<bool()>& done, double timeoutSeconds)
{
    if (!IsUiThread())
        return done();
    detail::DrainQueue();
    if (done())
        return true;
    const qint64 ms = timeoutSeconds <= 0 ? 0 : static_cast<qint64>(timeoutSeconds * 1000.0 + 0.5);
    bool expired = ms == 0;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, [&expired] { expired = true; });
    // A predicate may watch state that another thread changes without posting
    // anything; a slow wake-up bounds how late that is noticed.
    QTimer wake;
    wake.setInterval(10);
    QObject::connect(&wake, &QTimer::timeout, [] {});
    if (!expired) {
        deadline.start(static_cast<int>(std::min<qint64>(ms, 0x7FFFFFFF)));
        wake.start();
    }
    QEventLoop loop;
    while (!expired) {
        loop.processEvents(QEventLoop::WaitForMoreEvents);
        detail::DrainQueue();
        if (done())
            return true;
    }
    return done();
}

void RunOnUiThread(std::function<void()> fn)
{
    detail::Post([fn = std::move(fn)] {
        fn();
        return 0;
    });
}

int WatchReadable(int fd, std::function<void()> onReadable)
{
    if (!detail::Initialised() || fd < 0)
        return fd < 0 ? ERR_BAD_CONTROL : ERR_NOT_INITIALISED;
    const int id = nextWatchId.fetch_add(1);
    detail::Post([id, fd, fn = std::move(onReadable)]() mutable {
        CreateWatch(id, fd, std::move(fn));
        return 0;
    });
    return id;
}

void StopWatching(int watchId)
{
    detail::Post([watchId] {
        RemoveWatch(watchId);
        return 0;
    });
}

} // namespace ui
