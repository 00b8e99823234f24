#include "platform/uUIThread.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uEvent.h"
#include "platform/uMonitor.h"
#include "platform/uThread.h"
#include "testing/uHandOffSpinnings.h"
#include "testing/uHandingThread.h"
#include "testing/uTestSupport.h"

namespace zam {
namespace {

// UI thread: runs hand-offs until ADone holds.
void PumpUntil(const std::function<bool()>& ADone) {
    TWatchdog watchdog("WaitRunningHandOffs");
    WaitRunningHandOffs(ADone);
}

// A thread that runs its work and then tells the UI thread it is done.
class TCaller {
public:
    explicit TCaller(std::function<void()> AWork)
        : FThread([this, AWork = std::move(AWork)] {
              AWork();
              FDone.store(true);
              SignalUIThread();
          }) {}

    TCaller(const TCaller&) = delete;
    TCaller& operator=(const TCaller&) = delete;

    // Joins, if Finish did not.
    ~TCaller() {
        if (FThread.joinable()) {
            FThread.join();
        }
    }

    // UI thread: runs hand-offs until the work has returned, then joins.
    void Finish() {
        PumpUntil([this] { return FDone.load(); });
        FThread.join();
    }

private:
    std::atomic<bool> FDone{false};  // Declared first: the thread uses it.
    std::thread FThread;
};

std::atomic<int> gWakeCalls{0};
// Set by every call of the wake hook; each test resets it before it waits on it.
TEvent gWoken;

void CountWake() {
    gWakeCalls.fetch_add(1);
    gWoken.SetEvent();
}

// The test thread plays the UI thread. The queue and the wake hook are process-wide, so every
// test starts without a hook and must leave no hand-off behind. Every test runs once with
// callers that wait on the processor before they sleep and once with callers that sleep at
// once.
class TUIThreadTest : public testing::TestWithParam<THandOffSpinning> {
protected:
    void SetUp() override {
        SetUIThread();
        SetWakeUIThread(nullptr);
        gWoken.ResetEvent();
    }

    void TearDown() override {
        SetWakeUIThread(nullptr);
        EXPECT_FALSE(HandOffsPendingForTesting()) << "a hand-off was left in the queue";
    }

private:
    TForcedSpinning FSpinning{GetParam()};
};

using SynchronizeTest = TUIThreadTest;
using UIThreadTest = TUIThreadTest;
using TThreadTest = TUIThreadTest;
INSTANTIATE_TEST_SUITE_P(, SynchronizeTest, testing::ValuesIn(kBothSpinnings),
                         TSpinningParamName());
INSTANTIATE_TEST_SUITE_P(, UIThreadTest, testing::ValuesIn(kBothSpinnings), TSpinningParamName());
INSTANTIATE_TEST_SUITE_P(, TThreadTest, testing::ValuesIn(kBothSpinnings), TSpinningParamName());

TEST_P(SynchronizeTest, RunsEachCallersHandOffsOnTheUIThreadInItsOrder) {
    constexpr int kCallers = 3;
    constexpr int kCallsEach = 5;

    struct TRun {
        int Caller;
        int Call;
        std::thread::id Thread;
    };

    std::vector<TRun> runs;  // Appended by hand-offs, so on the UI thread only.
    std::atomic<int> returnedEarly{0};
    std::vector<std::unique_ptr<TCaller>> callers;
    callers.reserve(kCallers);
    for (int c = 0; c < kCallers; ++c) {
        callers.push_back(std::make_unique<TCaller>([&, c] {
            for (int call = 0; call < kCallsEach; ++call) {
                bool ran = false;
                TThread::Synchronize([&] {
                    runs.push_back({c, call, std::this_thread::get_id()});
                    ran = true;
                });
                if (!ran) {
                    returnedEarly.fetch_add(1);
                }
            }
        }));
    }
    for (auto& caller : callers) {
        caller->Finish();
    }
    EXPECT_EQ(returnedEarly.load(), 0) << "Synchronize returned before its closure ran";
    ASSERT_EQ(runs.size(), size_t{kCallers} * kCallsEach);
    std::vector<int> nextCall(kCallers, 0);
    for (const TRun& run : runs) {
        EXPECT_EQ(run.Thread, std::this_thread::get_id()) << "ran off the UI thread";
        EXPECT_EQ(run.Call, nextCall[run.Caller]++) << "caller " << run.Caller << " out of order";
    }
}

// The second caller starts once the wake hook has said the first one's hand-off is queued.
// The queue has no depth to read, so whether the second hand-off is queued too by the time the
// UI thread looks differs from round to round; a round puts the order to the test when one
// CheckSynchronize runs both. The rounds go on until a few have.
TEST_P(SynchronizeTest, RunsHandOffsOfDifferentCallersInQueueOrder) {
    SetWakeUIThread(&CountWake);
    int roundsPutToTheTest = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPatienceMs);
    while (roundsPutToTheTest < 3 && std::chrono::steady_clock::now() < deadline) {
        // Written by hand-offs, so on the UI thread only.
        std::string order;
        std::vector<int> pumpOf;
        int pump = 1;
        const auto record = [&](char ACaller) {
            order += ACaller;
            pumpOf.push_back(pump);
        };
        TEvent secondCalling;
        gWoken.ResetEvent();
        TCaller first([&] { TThread::Synchronize([&] { record('1'); }); });
        EXPECT_EQ(gWoken.WaitFor(kPatienceMs), TWaitResult::Signaled);
        TCaller second([&] {
            secondCalling.SetEvent();
            TThread::Synchronize([&] { record('2'); });
        });
        EXPECT_EQ(secondCalling.WaitFor(kPatienceMs), TWaitResult::Signaled);
        CheckSynchronize();
        pump = 2;
        first.Finish();
        second.Finish();
        EXPECT_EQ(order, "12");
        if (pumpOf == std::vector<int>{1, 1}) {
            ++roundsPutToTheTest;
        }
    }
    EXPECT_GT(roundsPutToTheTest, 0) << "the second hand-off was never queued in time";
}

TEST_P(SynchronizeTest, RethrowsTheClosuresExceptionInTheCaller) {
    std::string message;
    int code = 0;
    bool nextRan = false;
    TCaller caller([&] {
        try {
            TThread::Synchronize([] { throw std::runtime_error("closure failed"); });
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        try {
            TThread::Synchronize([] { throw 7; });
        } catch (int thrown) {
            code = thrown;
        }
        TThread::Synchronize([&] { nextRan = true; });
    });
    caller.Finish();
    EXPECT_EQ(message, "closure failed");
    EXPECT_EQ(code, 7);
    EXPECT_TRUE(nextRan) << "a failed hand-off must not stop the ones after it";
}

TEST_P(SynchronizeTest, RunsAtOnceOnTheUIThread) {
    TWatchdog watchdog("Synchronize on the UI thread");
    bool ran = false;
    TThread::Synchronize([&] {
        ran = true;
        EXPECT_FALSE(HandOffsPendingForTesting()) << "queued instead of run";
    });
    EXPECT_TRUE(ran);
    EXPECT_THROW(TThread::Synchronize([] { throw std::runtime_error("at once"); }),
                 std::runtime_error);
}

TEST_P(SynchronizeTest, LocksTheCallerHoldsStayHeldWhileItWaits) {
    int progress = 0;
    bool heldDuringHandOff = false;
    TCaller caller([&] {
        TMonitorGuard guard(&progress);
        TThread::Synchronize([&] {
            heldDuringHandOff = !TMonitor::TryEnter(&progress);
            if (!heldDuringHandOff) {
                TMonitor::Exit(&progress);
            }
        });
    });
    caller.Finish();
    EXPECT_TRUE(heldDuringHandOff);
}

TEST_P(TThreadTest, WaitForOnTheUIThreadRunsTheHandOffsItWaitsFor) {
    auto thread = MakeThread<THandingThread>(3);
    {
        TWatchdog watchdog("TThread::WaitFor");
        thread.WaitFor();
    }
    EXPECT_TRUE(thread.Finished());
    EXPECT_EQ(thread.Log, (std::vector<int>{0, 1, 2})) << "each hand-off once, in order, here";
}

TEST_P(UIThreadTest, WakeHookIsCalledWhenAHandOffIsQueued) {
    SetWakeUIThread(&CountWake);
    const int callsBefore = gWakeCalls.load();
    bool ran = false;
    TCaller caller([&] { TThread::Synchronize([&] { ran = true; }); });
    EXPECT_EQ(gWoken.WaitFor(kPatienceMs), TWaitResult::Signaled) << "the hook was not called";
    EXPECT_TRUE(HandOffsPendingForTesting());
    EXPECT_TRUE(CheckSynchronize());
    EXPECT_TRUE(ran);
    EXPECT_FALSE(HandOffsPendingForTesting()) << "CheckSynchronize left work behind";
    caller.Finish();
    EXPECT_EQ(gWakeCalls.load() - callsBefore, 1);

    SetWakeUIThread(nullptr);
    TCaller unheard([] { TThread::Synchronize([] {}); });
    unheard.Finish();
    EXPECT_EQ(gWakeCalls.load() - callsBefore, 1) << "a removed hook was called";
}

TEST_P(UIThreadTest, HandOffQueuedDuringCheckSynchronizeWaitsForTheNextCall) {
    SetWakeUIThread(&CountWake);
    std::vector<std::string> log;  // Written by hand-offs, so on the UI thread only.
    std::unique_ptr<TCaller> late;
    TCaller early([&] {
        TThread::Synchronize([&] {
            log.push_back("early");
            gWoken.ResetEvent();
            late = std::make_unique<TCaller>(
                [&] { TThread::Synchronize([&] { log.push_back("late"); }); });
            EXPECT_EQ(gWoken.WaitFor(kPatienceMs), TWaitResult::Signaled)
                << "the hook was not called again for a hand-off queued during the run";
        });
    });
    EXPECT_EQ(gWoken.WaitFor(kPatienceMs), TWaitResult::Signaled);
    EXPECT_TRUE(CheckSynchronize());
    EXPECT_EQ(log, (std::vector<std::string>{"early"}));
    EXPECT_TRUE(HandOffsPendingForTesting());
    EXPECT_TRUE(CheckSynchronize());
    EXPECT_EQ(log, (std::vector<std::string>{"early", "late"}));
    early.Finish();
    late->Finish();
}

TEST_P(UIThreadTest, EnterMonitorRunningHandOffsTakesItFromAHolderWaitingInSynchronize) {
    int progress = 0;
    TEvent holding;
    bool handedOff = false;
    TCaller holder([&] {
        TMonitorGuard guard(&progress);
        holding.SetEvent();
        TThread::Synchronize([&] { handedOff = true; });
    });
    EXPECT_EQ(holding.WaitFor(kPatienceMs), TWaitResult::Signaled);
    {
        TWatchdog watchdog("EnterMonitorRunningHandOffs");
        EnterMonitorRunningHandOffs(&progress);
    }
    EXPECT_TRUE(handedOff) << "the holder let go before its hand-off ran";
    TMonitor::Exit(&progress);
    holder.Finish();
}

}  // namespace
}  // namespace zam
