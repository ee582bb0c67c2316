// The Qt backend's side of the user-interface thread: the toolkit's start, its
// event loop and the wake-up that brings the thread to the call queue.
//
// Owns: the QApplication (kept for the whole process: it is never destroyed, so
// no late static destructor can meet a dead toolkit), the event loop that
// RunUserInterface runs and the dispatcher of wake-ups. The queue
// itself, the quit request and which thread is the user-interface thread are
// the model's (ui_thread.cpp); everything here that touches Qt runs on the
// user-interface thread, except PostWakeUp and PostDismissMessageBoxes (each
// posts a plain event: to the dispatcher, to the closer of message boxes).
#include "ui/panel.h"
#include "ui/renderer_qt.h"
#include "ui/ui_thread.h"

#include <QApplication>
#include <QMessageBox>
#include <QEvent>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ui {
namespace {

const QEvent::Type kDrainEvent = static_cast<QEvent::Type>(QEvent::User + 207);
const QEvent::Type kDismissBoxesEvent = static_cast<QEvent::Type>(QEvent::User + 208);

// Receives, on the user-interface thread, the wake-up posted by other threads
// when they queue a call.
class Dispatcher : public QObject {
protected:
    // Only wake-ups come here. The event itself is not looked at: what it
    // hands over is the queue, under the queue's lock.
    void customEvent(QEvent*) override { detail::DrainQueueOnWakeUp(); }
};

// Receives, on the user-interface thread, the request to close the message
// boxes that are up, delivered by whichever event loop runs (a box's own
// included). A plain event, not a queued call of a function object: the event
// is made by the poster and let go of by Qt alone, and not looked at here.
class BoxCloser : public QObject {
protected:
    void customEvent(QEvent*) override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
                box->done(QMessageBox::Ok);
    }
};

struct Core {
    QApplication* app = nullptr;
    Dispatcher* dispatcher = nullptr;
    BoxCloser* boxCloser = nullptr;
    // Arguments handed to QApplication, which keeps references to them.
    int argc = 0;
    std::vector<std::string> argStore;
    std::vector<char*> argv;
    QEventLoop* runLoop = nullptr; // the innermost RunLoop's
};

Core& core()
{
    static Core* c = new Core; // never destroyed, like the QApplication it points to
    return *c;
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

} // namespace

namespace detail {

int QtRenderer::Start(int argc, char** argv)
{
    Core& c = core();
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
    c.boxCloser = new BoxCloser;
    return 0;
}

int QtRenderer::RunLoop()
{
    Core& c = core();
    QEventLoop loop;
    QEventLoop* outer = c.runLoop;
    c.runLoop = &loop;
    const int code = loop.exec();
    c.runLoop = outer;
    return code;
}

void QtRenderer::ExitLoop(int code)
{
    if (core().runLoop)
        core().runLoop->exit(code);
}

bool QtRenderer::ProcessEvents(const std::function<bool()>& check, double seconds)
{
    const qint64 ms = seconds <= 0 ? 0 : static_cast<qint64>(seconds * 1000.0 + 0.5);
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
        if (check())
            return true;
    }
    return false;
}

void QtRenderer::PostDismissMessageBoxes()
{
    QCoreApplication::postEvent(core().boxCloser, new QEvent(kDismissBoxesEvent));
}

void QtRenderer::PostWakeUp()
{
    // Built and posted under the queue's lock, which DrainQueue takes before it
    // looks at the queue: the hand-over between the threads is then one the
    // race detector sees, not only Qt's own locking.
    QCoreApplication::postEvent(core().dispatcher, new QEvent(kDrainEvent));
}

} // namespace detail

} // namespace ui
