// Preloaded into a program under measurement (LD_PRELOAD), it reports on the descriptor
// named by ZAM_BENCH_PROBE_FD, one "key value" line each: "app" when the application object
// is being made (monotonic clock, ns, as the other times); "idle" when the first window has
// been painted and the event loop is about to block for the first time after that; "close"
// when it then asks that window to close; "quit" when the event loop has ended; "destroyed"
// when the window's destruction has reached its QWidget part (after the destructors of the
// program's own window class); "hwm_kib", the peak resident memory, at exit. Without the
// variable it does nothing.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <time.h>
#include <unistd.h>

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

namespace zam {

namespace {

// How long the window stays idle before the probe closes it.
constexpr int kIdleBeforeCloseMs = 100;

int gReportFd = -1;

long long NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

void Report(const char* AKey, long long AValue) { dprintf(gReportFd, "%s %lld\n", AKey, AValue); }

void ReportPeakMemory() {
    std::ifstream status("/proc/self/status");
    std::string field;
    while (status >> field) {
        if (field == "VmHWM:") {
            long long kib = 0;
            status >> kib;
            Report("hwm_kib", kib);
            return;
        }
    }
}

// Watches every event of the application for the first paint of a window.
class TStartUpProbe : public QObject {
public:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
        if (FWindow == nullptr && AEvent->type() == QEvent::Paint && AWatched->isWidgetType()) {
            FWindow = static_cast<QWidget*>(AWatched)->window();
            FIdle = connect(QAbstractEventDispatcher::instance(),
                            &QAbstractEventDispatcher::aboutToBlock, this, [this] { OnIdle(); });
        }
        return false;
    }

private:
    void OnIdle() {
        disconnect(FIdle);
        Report("idle", NowNs());
        QTimer::singleShot(kIdleBeforeCloseMs, this, [this] {
            Report("close", NowNs());
            if (FWindow) {
                connect(FWindow, &QObject::destroyed, [] { Report("destroyed", NowNs()); });
                FWindow->close();
            }
        });
    }

    QPointer<QWidget> FWindow;
    QMetaObject::Connection FIdle;
};

void InstallProbe() {
    bool named = false;
    gReportFd = qEnvironmentVariableIntValue("ZAM_BENCH_PROBE_FD", &named);
    if (!named) {
        return;
    }
    Report("app", NowNs());
    std::atexit(ReportPeakMemory);
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                     [] { Report("quit", NowNs()); });
    QCoreApplication::instance()->installEventFilter(new TStartUpProbe());
}

}  // namespace

// Qt calls it as the application object is made, before the program's main can show a window.
Q_COREAPP_STARTUP_FUNCTION(InstallProbe)

}  // namespace zam
