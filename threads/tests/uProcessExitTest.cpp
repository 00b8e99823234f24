// A process that exits while its workers count and report: exit() runs the static
// destructors while the workers go on, as when Qt ends the program because the X server has
// gone. Whatever a worker can still reach then (the monitors, the hand-off queue and its
// lock, the pause) must be intact, and the process must end with the status it was given.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uMonitor.h"
#include "platform/uUIThread.h"
#include "testing/uTestSupport.h"
#include "threads/uCountThread.h"

namespace zam {
namespace {

// Neither 0, nor the status a sanitizer exits with after a report (1), nor a signal.
constexpr int kExitStatus = 7;
constexpr int kWorkers = 3;
// Each task takes about 50 ms of pauses, so that when the UI thread calls exit between two
// reports, the workers are counting and report again while the process exits.
constexpr int32_t kNumber = 10;
constexpr int kReportsBeforeExit = 2 * kWorkers;

// Reports the workers began (counted on entry to OnCounted) and whose hand-off the UI thread
// ran.
std::atomic<int> gReports{0};
std::atomic<int> gAnswered{0};
// Set just before the test's exit: then the handler below widens the window in which the
// workers meet what exit has already destroyed.
std::atomic<bool> gWiden{false};
std::atomic<int> gReportsAtExit{0};
// The object whose monitor the workers hold while they report.
const char gProgressLock = 0;

// Runs at the very end of exit, after the static destructors (it is registered before any
// of them, see below), and waits there until every worker has begun a report, at least one
// of them after exit began, and then a little longer. By then one worker has taken the
// monitor and queued its hand-off, which nobody will run, and the others wait for the
// monitor. Prints what it saw.
void WidenTheExit() {
    if (!gWiden.load()) {
        return;
    }
    const auto allReporting = [] {
        return gReports.load() - gAnswered.load() == kWorkers &&
               gReports.load() > gReportsAtExit.load();
    };
    if (!WaitUntil(allReporting)) {
        std::fprintf(stderr, "exit: the workers did not all report within %d s\n",
                     kPatienceMs / 1000);
        return;
    }
    // From the count above to the monitor and the queue is a few instructions, which no event
    // marks. The pause only widens the window in which the workers meet what exit destroyed:
    // the test asserts nothing on it, and a run that misses the window still passes only if
    // nothing freed was touched.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::fprintf(stderr, "exit: %d reports began while the process exited\n",
                 gReports.load() - gReportsAtExit.load());
}

// Registered before every dynamic initialiser of the program (priority 101 runs first), so
// that it runs after every static destructor.
[[gnu::constructor(101)]] void RegisterWidenTheExit() { std::atexit(WidenTheExit); }

// The child process: three workers count and report to this thread, which plays the UI
// thread, and it exits between two reports.
[[noreturn]] void ExitWhileWorkersReport() {
    SetUIThread();
    std::vector<std::unique_ptr<TCountThread>> workers;
    for (int i = 0; i < kWorkers; ++i) {
        auto worker = MakeUniqueThread<TCountThread>(false);
        worker->OnGetNum = [](TCountThread& Sender) {
            Sender.Num = kNumber;
            return true;
        };
        // As the window reports: the progress lock held across the hand-off.
        worker->OnCounted = [](TCountThread&) {
            gReports.fetch_add(1);
            const TMonitorGuard progress(&gProgressLock);
            TThread::Synchronize([] { gAnswered.fetch_add(1); });
        };
        workers.push_back(std::move(worker));
    }
    for (const auto& worker : workers) {
        worker->StartThread();
    }
    // Exit at a moment when no worker is inside a report, so that every one of them still
    // has one to make. The workers are never freed: exit ends them.
    WaitRunningHandOffs([] {
        return gAnswered.load() >= kReportsBeforeExit && gReports.load() == gAnswered.load();
    });
    gReportsAtExit.store(gReports.load());
    gWiden.store(true);
    // Not thread-safe, and that is the point: the workers run on while it tears down.
    std::exit(kExitStatus);  // NOLINT(concurrency-mt-unsafe)
}

TEST(ProcessExitTest, ExitWhileWorkersCountAndReportEndsWithItsStatusTouchingNothingFreed) {
    // The child runs in a fresh process of this program, not a fork of a threaded one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A sanitizer's report ends the child with another status, before the handler's line.
    // The pattern keeps to what GoogleTest's simple expressions on Windows understand.
    EXPECT_EXIT(ExitWhileWorkersReport(), testing::ExitedWithCode(kExitStatus),
                "exit: .* reports began while the process exited");
}

}  // namespace
}  // namespace zam
