// The core's long life, in every build (the ThreadSanitizer one included, which has no
// window): the window's pool of three counting workers, its task table and handlers of the
// same shape (the next number under the table's lock; each report under a progress lock held
// across its hand-offs), with this thread as the UI thread, through 10,000 runs without the
// counting pause. Resident memory, threads and open files are read after 10 runs, after 1,000
// and at the end; none may grow.

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "containers/uNumList.h"
#include "platform/uMonitor.h"
#include "platform/uPairGuard.h"
#include "platform/uUIThread.h"
#include "testing/uCountPauseGuard.h"
#include "testing/uExpectedRun.h"
#include "testing/uStressSupport.h"
#include "threads/uCountThreadList.h"

namespace zam {
namespace {

constexpr int kRuns = 10000;
constexpr int kCheckpoints[] = {10, 1000, kRuns};

using TPairs = std::multiset<std::pair<int32_t, int32_t>>;

// The coordinator's work without its window. Created, run and destroyed on the UI thread.
class TCoordinator {
public:
    TCoordinator() {
        for (const TExpectedTask& task : kExpectedRun) {
            FNumList.Add(task.Num);
        }
        for (int i = 0; i < 3; ++i) {
            TCountThread& worker = AddWorker(FCountThreadList);
            worker.OnGetNum = [this](TCountThread& Sender) { return GetNum(Sender); };
            worker.OnCounted = [this](TCountThread& Sender) { Counted(Sender); };
        }
    }

    // Starts a run and runs hand-offs until its completion has been handed off; returns the
    // (number, sum) pairs reported, and sets ACompletions to the completions handed off.
    TPairs Run(int& ACompletions) {
        FResults.clear();
        FCompletions = 0;
        FWorkedCount = 0;
        {
            const TPairGuard<TNumList> table(FNumList, &TNumList::Lock, &TNumList::Unlock);
            FBuffIndex = 0;
            FBuffMaxIndex = FNumList.Count() - 1;
        }
        for (TCountThread* worker : FCountThreadList) {
            worker->StartThread();
        }
        WaitRunningHandOffs([this] { return FCompletions > 0; });
        ACompletions = FCompletions;
        return FResults;
    }

private:
    bool GetNum(TCountThread& Sender) {
        const TPairGuard<TNumList> table(FNumList, &TNumList::Lock, &TNumList::Unlock);
        if (FBuffIndex > FBuffMaxIndex) {
            return false;
        }
        Sender.Num = FNumList.Items(FBuffIndex);
        ++FBuffIndex;
        return true;
    }

    void Counted(TCountThread& Sender) {
        const TMonitorGuard progress(&FProgressLock);
        const std::pair<int32_t, int32_t> result(Sender.Num, Sender.Total);
        TThread::Synchronize([this, &result] { FResults.insert(result); });
        ++FWorkedCount;
        const std::string text = std::to_string(FWorkedCount);
        TThread::Synchronize([this, &text] { FProgress = text; });
        if (FWorkedCount >= FBuffMaxIndex + 1) {
            TThread::Synchronize([this] { ++FCompletions; });
        }
    }

    // Declared before the pool, which is destroyed first: the workers use the table to the
    // end.
    TNumList FNumList;
    TCountThreadList FCountThreadList;
    // Guarded by FNumList's lock.
    int32_t FBuffIndex = 0;
    // Written under FNumList's lock when a run starts, while no worker reports.
    int32_t FBuffMaxIndex = -1;
    // Guarded by FProgressLock; reset by the UI thread when a run starts.
    int32_t FWorkedCount = 0;
    const char FProgressLock = 0;
    // UI thread only.
    TPairs FResults;
    std::string FProgress;
    int FCompletions = 0;
};

TEST(CoreSoak, ThousandsOfRunsEachGiveTwelveResultsAndGrowNothing) {
    SetUIThread();
    const TCountPauseGuard noPause(0);
    TWatchdog watchdog;
    TPairs expected;
    for (const TExpectedTask& task : kExpectedRun) {
        expected.emplace(task.Num, task.Sum);
    }
    TCoordinator coordinator;
    TProcessFigures first;
    int checkpoint = 0;
    for (int run = 1; run <= kRuns; ++run) {
        watchdog.Kick("run " + std::to_string(run));
        int completions = 0;
        ASSERT_EQ(coordinator.Run(completions), expected) << "run " << run;
        ASSERT_EQ(completions, 1) << "run " << run;
        if (run != kCheckpoints[checkpoint]) {
            continue;
        }
        const TProcessFigures now = ProcessFigures();
        std::printf("figures: core soak after %d runs: rss %.1f MiB, %d threads, %d fds\n", run,
                    now.ResidentMiB, now.Threads, now.OpenFiles);
        std::fflush(stdout);
        if (checkpoint++ == 0) {
            first = now;
            continue;
        }
        EXPECT_EQ(now.Threads, first.Threads) << "after " << run << " runs";
        EXPECT_EQ(now.OpenFiles, first.OpenFiles) << "after " << run << " runs";
        EXPECT_LT(now.ResidentMiB - first.ResidentMiB, kResidentGrowthMiB)
            << "after " << run << " runs, from " << first.ResidentMiB << " MiB";
    }
    EXPECT_EQ(checkpoint, static_cast<int>(std::size(kCheckpoints)));
}

}  // namespace
}  // namespace zam
