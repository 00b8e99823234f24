#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uUIThread.h"
#include "testing/uHandOffSpinnings.h"
#include "testing/uHandOffStorm.h"
#include "testing/uHandingThread.h"
#include "testing/uStressSupport.h"

namespace zam {
namespace {

constexpr int kCallers = 64;
constexpr int kThrowEvery = 97;
// Caller 0 makes every this many-th of its closures wait on the UI thread itself, as a
// closure that opens a modal dialog does: the queue runs again from inside a hand-off.
constexpr int kNestEvery = 40;

// What the UI thread does between two checks of whether the callers are done.
enum class TUiActivity { EventLoop, Polling, WaitingForThread, Count };

// Once with callers that wait on the processor before they sleep, once with callers that
// sleep at once.
class SynchronizeStress : public testing::TestWithParam<THandOffSpinning> {};

INSTANTIATE_TEST_SUITE_P(, SynchronizeStress, testing::ValuesIn(kBothSpinnings),
                         TSpinningParamName());

TEST_P(SynchronizeStress, EveryClosureRunsOnceInCallerOrderWhateverTheUIThreadIsDoing) {
    const int kCalls = Scaled(3000, 400);
    const TForcedSpinning spinning(GetParam());
    SetUIThread();
    SetWakeUIThread(nullptr);
    TWatchdog watchdog;
    int helpers = 0;
    int helpersOutOfOrder = 0;
    const auto waitForAHelper = [&] {
        auto helper = MakeThread<THandingThread>();
        helper.WaitFor();
        ++helpers;
        helpersOutOfOrder += helper.RanInOrderOnUIThread() ? 0 : 1;
    };

    int nestedWaits = 0;  // UI thread only.
    // Only caller 0 nests, so only its own closure is blocked meanwhile: the others go on, and
    // the nested wait ends after 200 more of their closures or when they are all done.
    THandOffStorm storm(kCallers, kCalls, kThrowEvery, [&](int ACaller, int ACall) {
        if (ACaller != 0 || ACall % kNestEvery != kNestEvery - 1) {
            return;
        }
        ++nestedWaits;
        watchdog.Kick("a hand-off waiting on the UI thread itself, call " + std::to_string(ACall));
        if ((ACall / kNestEvery) % 2 == 0) {
            const int until = storm.ClosuresRun() + 200;
            WaitRunningHandOffs([&] {
                return storm.ClosuresRun() >= until || storm.CallersDone() == kCallers - 1;
            });
        } else {
            waitForAHelper();
        }
    });
    storm.Start([] { SignalUIThread(); });

    int rounds[static_cast<int>(TUiActivity::Count)] = {};
    for (int round = 0; !storm.Done(); ++round) {
        const auto activity =
            static_cast<TUiActivity>(round % static_cast<int>(TUiActivity::Count));
        ++rounds[static_cast<int>(activity)];
        switch (activity) {
            case TUiActivity::EventLoop: {
                // Sleeps until woken, as an idle event loop does, for the next 500 closures.
                watchdog.Kick("the UI thread serving hand-offs while idle");
                const int until = storm.ClosuresRun() + 500;
                WaitRunningHandOffs([&] { return storm.ClosuresRun() >= until || storm.Done(); });
                break;
            }
            case TUiActivity::Polling:
                watchdog.Kick("the UI thread polling with CheckSynchronize");
                for (int i = 0; i < 200 && !storm.Done(); ++i) {
                    CheckSynchronize();
                }
                break;
            case TUiActivity::WaitingForThread:
                watchdog.Kick("the UI thread in TThread::WaitFor");
                waitForAHelper();
                break;
            case TUiActivity::Count:
                break;
        }
    }
    watchdog.Kick("joining the callers");
    EXPECT_EQ(storm.Verify(), "");
    EXPECT_EQ(helpersOutOfOrder, 0) << "of " << helpers << " helper threads";
    EXPECT_GT(nestedWaits, 0);
    std::printf(
        "figures: %d callers x %d hand-offs = %d closures, each run once in order; %d thrown "
        "and rethrown; %d nested waits inside closures; UI rounds: %d idle, %d polling, "
        "%d in WaitFor\n",
        kCallers, kCalls, kCallers * kCalls, storm.Thrown(), nestedWaits, rounds[0], rounds[1],
        rounds[2]);
}

}  // namespace
}  // namespace zam
