/*
 * Exercises the Windows hand-off binding with worker threads calling TThread::Synchronize while
 * the test thread, acting as the UI thread, only pumps messages. A closure posts WM_QUIT to end
 * the loop, so a lost wake-up leaves the loop waiting under its watchdog. One test queues
 * hand-offs with the binding in place, the other before it exists.
 */
#include "platform/win32/uWinUIThread.h"

#include <array>
#include <atomic>
#include <thread>
#include <utility>
#include <vector>
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/uThread.h"
#include "platform/uUIThread.h"
#include "testing/uHandOffSpinnings.h"
#include "testing/uTestSupport.h"

namespace zam {
namespace {

// UI thread: dispatches messages, and nothing else, until a hand-off posts WM_QUIT. Any
// hand-off that runs here came through the binding's wake-up message.
void DispatchUntilQuit() {
    TWatchdog watchdog("dispatching messages until a hand-off posts WM_QUIT");
    MSG message;
    // GetMessageW gives 0 for WM_QUIT and -1 on an error, so both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
}

class WinUIThreadTest : public testing::TestWithParam<THandOffSpinning> {
protected:
    TForcedSpinning FSpinning{GetParam()};
};

TEST_P(WinUIThreadTest, RunsEachCallersHandOffsInTheMessageLoopInItsOrder) {
    constexpr int kCallers = 3;
    constexpr int kHandOffs = 40;
    const TWinUIThread binding;
    const DWORD uiThread = GetCurrentThreadId();
    // Touched by the hand-offs only, on the UI thread.
    std::array<std::vector<int>, kCallers> ran;
    int total = 0;
    bool allOnTheUIThread = true;
    std::vector<std::thread> callers;
    for (int caller = 0; caller < kCallers; ++caller) {
        callers.emplace_back([&, caller] {
            for (int i = 0; i < kHandOffs; ++i) {
                TThread::Synchronize([&, caller, i] {
                    allOnTheUIThread = allOnTheUIThread && GetCurrentThreadId() == uiThread;
                    ran[static_cast<size_t>(caller)].push_back(i);
                    // With 3 callers of 40 hand-offs, the 120th closure posts the quit, so no
                    // closure is still queued when the loop ends.
                    if (++total == kCallers * kHandOffs) {
                        PostQuitMessage(0);
                    }
                });
            }
        });
    }
    DispatchUntilQuit();
    // A plain join runs no hand-offs, so joining before the loop would leave callers blocked in
    // Synchronize.
    for (std::thread& caller : callers) {
        caller.join();
    }
    EXPECT_TRUE(allOnTheUIThread);
    for (const std::vector<int>& each : ran) {
        EXPECT_TRUE(IsCountingUp(each, kHandOffs));
    }
}

TEST_P(WinUIThreadTest, HandOffQueuedBeforeTheBindingRunsOnceItExists) {
    SetUIThread();
    std::atomic<bool> ran{false};
    std::thread caller([&ran] {
        TThread::Synchronize([&ran] {
            ran.store(true);
            PostQuitMessage(0);
        });
    });
    // Nothing dispatches yet, so the hand-off stays queued and only the wake-up posted by the
    // binding's constructor can get it run.
    ASSERT_TRUE(WaitUntil([] { return HandOffsPendingForTesting(); }));
    {
        const TWinUIThread binding;
        DispatchUntilQuit();
    }
    caller.join();
    EXPECT_TRUE(ran.load());
}

INSTANTIATE_TEST_SUITE_P(, WinUIThreadTest, testing::ValuesIn(kBothSpinnings),
                         TSpinningParamName());

}  // namespace
}  // namespace zam
