// The least a Qt program can show of an update: a digit that changes at every
// tick of a 100 ms timer (the activity count) and a time that changes every
// tenth tick ("mm:ss"), in a small window, and nothing else. The benchmark
// sets the loader's window against it, on the same platform (offscreen or a
// real X server), for as long as an update.
//
//   bare_display SECONDS
//
// Prints, as "key value" lines: measured_from_s and measured_to_s (the steady
// clock, once the window is up and when it is done), cpu_s (getrusage, the
// whole process) and ticks.
#include "bench/measure.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: bare_display SECONDS\n");
        return 2;
    }
    const double seconds = std::atof(argv[1]);
    QApplication app(argc, argv);
    QWidget window;
    auto* layout = new QHBoxLayout(&window);
    auto* digit = new QLabel(QStringLiteral("0"));
    auto* time = new QLabel(QStringLiteral("00:00"));
    layout->addWidget(digit);
    layout->addWidget(time);
    window.resize(300, 80);
    window.show();
    QApplication::processEvents();

    int ticks = 0;
    QTimer timer;
    timer.setInterval(100);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        ++ticks;
        digit->setText(QString::number(ticks % 10));
        if (ticks % 10 == 0) {
            const int s = ticks / 10;
            time->setText(QStringLiteral("%1:%2")
                              .arg(s / 60, 2, 10, QLatin1Char('0'))
                              .arg(s % 60, 2, 10, QLatin1Char('0')));
        }
    });
    const double from = bench::Now();
    const bench::Cpu cpu0 = bench::CpuOf(RUSAGE_SELF);
    timer.start();
    QTimer::singleShot(static_cast<int>(seconds * 1000), &app, &QApplication::quit);
    app.exec();
    const bench::Cpu cpu1 = bench::CpuOf(RUSAGE_SELF);
    bench::PrintKey("problem", std::string("none"));
    bench::PrintKey("measured_from_s", from);
    bench::PrintKey("measured_to_s", bench::Now());
    bench::PrintKey("cpu_s", cpu1.total() - cpu0.total());
    bench::PrintKey("ticks", static_cast<long>(ticks));
    return 0;
}
