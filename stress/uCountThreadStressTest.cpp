#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "containers/uNumList.h"
#include "platform/uMonitor.h"
#include "platform/uPairGuard.h"
#include "platform/uUIThread.h"
#include "testing/uStressSupport.h"

namespace zam {
namespace {

constexpr int kWorkers = 3;

// The point in its workers' lives at which a pool is freed.
enum class TFreeMoment {
    NeverStarted,
    IdleAfterARun,
    WhileCounting,
    WhileRearming,
    DuringTheRefusedRequest,
    InsideAHandOff,
};

struct TFreeCase {
    const char* Name;
    TFreeMoment Moment;
};

// Plays the owner of one pool for one life: hands out numbers, counts what is taken and
// reported, and notices any handler call after the pool was freed. The counters are atomics
// because the three workers share them.
class TPoolOwner {
public:
    explicit TPoolOwner(TFreeMoment AMoment) : FMoment(AMoment) {}

    void Bind(TCountThread& AWorker) {
        AWorker.OnGetNum = [this](TCountThread& Sender) { return GetNum(Sender); };
        AWorker.OnCounted = [this](TCountThread& Sender) { Counted(Sender); };
        AWorker.OnStatusMsg = [this](const std::string&) { StatusLines.fetch_add(1); };
    }

    std::atomic<int> Taken{0};
    std::atomic<int> Reported{0};
    std::atomic<int> WrongTotals{0};
    std::atomic<int> Refused{0};
    std::atomic<int> InRequest{0};
    std::atomic<int> StatusLines{0};
    std::atomic<int> CallsAfterFree{0};
    std::atomic<bool> Freed{false};
    // Tasks whose hand-off the UI thread has run. UI thread only.
    int HandedOff = 0;
    // The lock OnCounted holds across its hand-off, as the window's progress lock.
    const char ProgressLock = 0;

private:
    bool GetNum(TCountThread& Sender) {
        CallsAfterFree.fetch_add(Freed.load() ? 1 : 0);
        switch (FMoment) {
            case TFreeMoment::NeverStarted:
                break;
            case TFreeMoment::IdleAfterARun:
                // Three short tasks, then a refusal for each worker.
                if (FSupplied.fetch_add(1) < kWorkers) {
                    Taken.fetch_add(1);
                    Sender.Num = 1;
                    return true;
                }
                break;
            case TFreeMoment::WhileCounting:
                Taken.fetch_add(1);
                Sender.Num = 1;
                return true;
            case TFreeMoment::WhileRearming:
            case TFreeMoment::InsideAHandOff:
                Taken.fetch_add(1);
                Sender.Num = 0;
                return true;
            case TFreeMoment::DuringTheRefusedRequest:
                // The refusal is still on its way when the free begins, as the last request
                // of a run can be when the window closes.
                InRequest.fetch_add(1);
                WaitUntil([&] { return Sender.Terminated(); });
                break;
        }
        Refused.fetch_add(1);
        return false;
    }

    void Counted(TCountThread& Sender) {
        CallsAfterFree.fetch_add(Freed.load() ? 1 : 0);
        WrongTotals.fetch_add(Sender.Total == Sender.Num * (Sender.Num + 1) / 2 ? 0 : 1);
        if (FMoment == TFreeMoment::InsideAHandOff) {
            const TMonitorGuard progress(&ProgressLock);
            TThread::Synchronize([this] { ++HandedOff; });
        }
        Reported.fetch_add(1);
    }

    const TFreeMoment FMoment;
    std::atomic<int> FSupplied{0};
};

// Names the case in test names and messages rather than dumping its bytes.
void PrintTo(const TFreeCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class TCountThreadListFreeStress : public testing::TestWithParam<TFreeCase> {};

TEST_P(TCountThreadListFreeStress, FreedPoolLosesNoTakenTaskAndNothingRunsAfterIt) {
    const TFreeMoment moment = GetParam().Moment;
    const int kLives = Scaled(200, 40);
    SetUIThread();
    TWatchdog watchdog;
    const int threadsBefore = ProcessThreadCount();
    long taken = 0;
    for (int life = 0; life < kLives; ++life) {
        TPoolOwner owner(moment);
        auto pool = std::make_unique<TCountThreadList>();
        for (int i = 0; i < kWorkers; ++i) {
            owner.Bind(AddWorker(*pool));
        }
        if (moment != TFreeMoment::NeverStarted) {
            for (TCountThread* worker : *pool) {
                worker->StartThread();
            }
        }
        watchdog.Kick(std::string("waiting to free a pool ") + GetParam().Name);
        bool reached = true;
        switch (moment) {
            case TFreeMoment::NeverStarted:
                break;
            case TFreeMoment::IdleAfterARun:
                reached = WaitUntil([&] { return owner.Refused.load() == kWorkers; });
                break;
            case TFreeMoment::WhileCounting:
                reached = WaitUntil([&] { return owner.Taken.load() >= kWorkers; });
                break;
            case TFreeMoment::WhileRearming:
                // A different number of tasks each life, so the free lands all over the loop.
                reached = WaitUntil([&] { return owner.Reported.load() > life % 50; });
                break;
            case TFreeMoment::DuringTheRefusedRequest:
                reached = WaitUntil([&] { return owner.InRequest.load() == kWorkers; });
                break;
            case TFreeMoment::InsideAHandOff:
                // Nothing runs the queue here, so a pending hand-off keeps its worker waiting
                // inside OnCounted, holding the progress lock, until the free runs it.
                reached = WaitUntil([] { return HandOffsPendingForTesting(); });
                break;
        }
        ASSERT_TRUE(reached) << "life " << life << " never reached its moment";
        watchdog.Kick(std::string("freeing a pool ") + GetParam().Name);
        pool.reset();
        owner.Freed.store(true);

        EXPECT_EQ(owner.Reported.load(), owner.Taken.load()) << "a taken task was lost";
        EXPECT_EQ(owner.WrongTotals.load(), 0);
        EXPECT_EQ(owner.StatusLines.load(), 0);
        EXPECT_EQ(owner.CallsAfterFree.load(), 0) << "a handler ran after its pool was freed";
        if (moment == TFreeMoment::InsideAHandOff) {
            EXPECT_EQ(owner.HandedOff, owner.Reported.load());
            EXPECT_TRUE(TMonitor::TryEnter(&owner.ProgressLock, 0)) << "progress lock left held";
            TMonitor::Exit(&owner.ProgressLock);
        }
        if (moment == TFreeMoment::DuringTheRefusedRequest ||
            moment == TFreeMoment::IdleAfterARun) {
            EXPECT_EQ(owner.Refused.load(), kWorkers);
        }
        if (testing::Test::HasFailure()) {
            break;
        }
        taken += owner.Taken.load();
    }
    EXPECT_FALSE(HandOffsPendingForTesting());
    if (threadsBefore > 0) {
        EXPECT_EQ(WaitForThreadCountAtMost(threadsBefore), threadsBefore) << "threads left over";
    }
    std::printf(
        "figures: %s: %d pools of %d workers created and freed, %ld tasks taken, all "
        "reported\n",
        GetParam().Name, kLives, kWorkers, taken);
}

INSTANTIATE_TEST_SUITE_P(
    AtEveryMoment, TCountThreadListFreeStress,
    testing::Values(TFreeCase{"never started", TFreeMoment::NeverStarted},
                    TFreeCase{"idle after a run", TFreeMoment::IdleAfterARun},
                    TFreeCase{"while counting", TFreeMoment::WhileCounting},
                    TFreeCase{"while re-arming", TFreeMoment::WhileRearming},
                    TFreeCase{"during the refused request", TFreeMoment::DuringTheRefusedRequest},
                    TFreeCase{"inside a hand-off", TFreeMoment::InsideAHandOff}),
    [](const testing::TestParamInfo<TFreeCase>& AInfo) {
        // "while re-arming" becomes "WhileReArming".
        std::string name;
        bool wordStart = true;
        for (const char c : std::string(AInfo.param.Name)) {
            if (c == ' ' || c == '-') {
                wordStart = true;
            } else {
                name += wordStart ? static_cast<char>(c - 'a' + 'A') : c;
                wordStart = false;
            }
        }
        return name;
    });

// Plays the window's coordinator on the core alone, for one pool of three workers: numbers
// are handed out under the table's lock, each result goes to the UI thread (the test
// thread) under a progress lock held across the hand-offs, and status lines go there by a
// hand-off too. The handlers raise on the requests and tasks the case names.
class TCoordinator {
public:
    TCoordinator(std::set<int> ARaiseOnRequests, std::set<int> ARaiseOnTasks)
        : FRaiseOnRequests(std::move(ARaiseOnRequests)), FRaiseOnTasks(std::move(ARaiseOnTasks)) {
        for (const int32_t number : {1, 2, 0, 3, 1, 0, 2, 1, 0, 3, 1, 2}) {
            FTable.Add(number);
        }
        for (int i = 1; i <= kWorkers; ++i) {
            TCountThread& worker = AddWorker(FPool);
            worker.OnGetNum = [this](TCountThread& Sender) { return GetNum(Sender); };
            worker.OnCounted = [this](TCountThread& Sender) { Counted(Sender); };
            worker.OnStatusMsg = [this](const std::string& AMsg) { Status(AMsg); };
            worker.ThreadName = "w" + std::to_string(i);
        }
    }

    // UI thread: starts a run over the whole table and waits, running hand-offs, until every
    // worker has ended its part by a refusal or an error. A run that never ends is caught by
    // AWatchdog.
    void Run(TWatchdog& AWatchdog) {
        {
            const TPairGuard<TNumList> table(FTable, &TNumList::Lock, &TNumList::Unlock);
            FNext = 0;
        }
        FEnded.store(0);
        for (TCountThread* worker : FPool) {
            worker->StartThread();
        }
        AWatchdog.Kick("a coordinated run with raising handlers");
        WaitRunningHandOffs([&] { return FEnded.load() == kWorkers; });
    }

    void StopRaising() {
        const TPairGuard<TNumList> table(FTable, &TNumList::Lock, &TNumList::Unlock);
        FRaiseOnRequests.clear();
        FRaiseOnTasks.clear();
    }

    bool LocksAreFree() {
        const bool tableFree = TMonitor::TryEnter(&FTable, 0);
        if (tableFree) {
            TMonitor::Exit(&FTable);
        }
        const bool progressFree = TMonitor::TryEnter(&FProgressLock, 0);
        if (progressFree) {
            TMonitor::Exit(&FProgressLock);
        }
        return tableFree && progressFree;
    }

    // UI thread only.
    std::vector<std::string> Results;
    std::vector<std::string> StatusLines;
    int Completions = 0;
    // Guarded by the table's lock.
    int Taken = 0;

private:
    bool GetNum(TCountThread& Sender) {
        if (TakeNum(Sender)) {
            return true;
        }
        // Counted as ended only once the table's lock is left, so that the UI thread finds
        // every lock free when the last worker has ended.
        FEnded.fetch_add(1);
        SignalUIThread();
        return false;
    }

    bool TakeNum(TCountThread& Sender) {
        const TPairGuard<TNumList> table(FTable, &TNumList::Lock, &TNumList::Unlock);
        const int request = FRequests++;
        if (FRaiseOnRequests.count(request) != 0) {
            throw std::runtime_error("request " + std::to_string(request) + " failed");
        }
        if (FNext >= FTable.Count()) {
            return false;
        }
        Sender.Num = FTable.Items(FNext++);
        ++Taken;
        return true;
    }

    void Counted(TCountThread& Sender) {
        const TMonitorGuard progress(&FProgressLock);
        const std::string line = Sender.ThreadName + ":" + std::to_string(Sender.Num) + "=" +
                                 std::to_string(Sender.Total);
        TThread::Synchronize([&] { Results.push_back(line); });
        const int task = FTasks++;
        if (FRaiseOnTasks.count(task) != 0) {
            // Raised while the progress lock is held and between two hand-offs.
            throw std::runtime_error("task " + std::to_string(task) + " failed");
        }
        TThread::Synchronize([&] { ++Completions; });
    }

    void Status(const std::string& AMsg) {
        TThread::Synchronize([&] { StatusLines.push_back(AMsg); });
        FEnded.fetch_add(1);
        SignalUIThread();
    }

    TNumList FTable;
    // Guarded by FTable's lock.
    int FNext = 0;
    int FRequests = 0;
    std::set<int> FRaiseOnRequests;
    std::set<int> FRaiseOnTasks;
    // The progress lock; guards FTasks. Held across hand-offs to the UI thread, which only
    // runs the queue and never takes it.
    const char FProgressLock = 0;
    int FTasks = 0;
    // Workers whose part of the run is over.
    std::atomic<int> FEnded{0};
    // Declared last so that it is freed first: the workers use every other field to the end.
    TCountThreadList FPool;
};

struct TRaiseCase {
    const char* Name;
    std::set<int> Requests;
    std::set<int> Tasks;
};

TEST(TCountThreadStress, RaisingHandlersReportOnceEachAndSpareTheRest) {
    const std::vector<TRaiseCase> cases = {
        {"first request", {0}, {}},
        {"a middle request", {5}, {}},
        {"first task", {}, {0}},
        {"last task", {}, {11}},
        {"one of each, then one more", {3}, {4, 7}},
    };
    const int kRepeats = Scaled(20, 4);
    SetUIThread();
    TWatchdog watchdog;
    int raised = 0;
    for (const TRaiseCase& row : cases) {
        for (int repeat = 0; repeat < kRepeats; ++repeat) {
            SCOPED_TRACE(std::string(row.Name) + ", repeat " + std::to_string(repeat));
            TCoordinator coordinator(row.Requests, row.Tasks);
            coordinator.Run(watchdog);

            std::set<std::string> expected;
            for (const int request : row.Requests) {
                expected.insert("ThreadErr:request " + std::to_string(request) + " failed");
            }
            for (const int task : row.Tasks) {
                if (task < coordinator.Taken) {
                    expected.insert("ThreadErr:task " + std::to_string(task) + " failed");
                }
            }
            const std::set<std::string> lines(coordinator.StatusLines.begin(),
                                              coordinator.StatusLines.end());
            EXPECT_EQ(lines, expected);
            EXPECT_EQ(coordinator.StatusLines.size(), expected.size()) << "a line came twice";
            const int tasksRaised = static_cast<int>(expected.size() - row.Requests.size());
            EXPECT_EQ(static_cast<int>(coordinator.Results.size()), coordinator.Taken);
            EXPECT_EQ(coordinator.Completions, coordinator.Taken - tasksRaised);
            EXPECT_TRUE(coordinator.LocksAreFree()) << "a raising handler kept a lock";
            raised += static_cast<int>(expected.size());

            // The failed workers start again, and a clean run does the whole table.
            coordinator.StopRaising();
            coordinator.Results.clear();
            coordinator.Completions = 0;
            coordinator.Run(watchdog);
            EXPECT_EQ(coordinator.Results.size(), 12u);
            EXPECT_EQ(coordinator.Completions, 12);
            if (testing::Test::HasFailure()) {
                return;
            }
        }
    }
    std::printf(
        "figures: %zu raising cases x %d, %d errors each reported once as ThreadErr:, "
        "every worker ran a full run afterwards\n",
        cases.size(), kRepeats, raised);
}

}  // namespace
}  // namespace zam
