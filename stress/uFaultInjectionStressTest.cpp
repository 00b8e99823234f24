/*
 * Arms refusals of thread and event creation and checks that exactly the chosen creations throw
 * std::system_error. The first test records the outcome of five event creations per row as a
 * string; the second uses the same skip count to break a pool build at each worker in turn, then
 * runs and frees the workers already added. The armed state outlives the call that sets it, so
 * both tests disarm with a count of 0 before going on.
 */
#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uEvent.h"
#include "platform/uFaultInjection.h"
#include "testing/uStressSupport.h"
#include "threads/uCountThreadList.h"

namespace zam {
namespace {

constexpr int kWorkers = 3;

// The pool test searches the exception's text for these words, so they must match the wording of
// the refusal.
const char* KindName(TResourceKind AKind) {
    return AKind == TResourceKind::Thread ? "thread" : "event";
}

TEST(FaultInjectionStress, SkipThenFailRefusesExactlyTheArmedCreations) {
    struct TRow {
        int Count;
        int Skip;
        const char* Outcomes;  // One letter per creation in turn: o made, x refused.
    };

    // Skips come first, then refusals: {2, 1} makes creation 1, refuses 2 and 3, and makes 4 and
    // 5. Count plus skip stays at 3 or below, so five creations also show that refusing stops.
    const TRow rows[] = {
        {1, 0, "xoooo"}, {1, 1, "oxooo"}, {1, 2, "ooxoo"},
        {2, 1, "oxxoo"}, {0, 2, "ooooo"}, {3, 0, "xxxoo"},
    };
    for (const TRow& row : rows) {
        SCOPED_TRACE("count " + std::to_string(row.Count) + ", skip " + std::to_string(row.Skip));
        FailNextCreationsForTesting(TResourceKind::Event, row.Count, row.Skip);
        std::string outcomes;
        for (int i = 0; i < 5; ++i) {
            try {
                TEvent event;
                outcomes += 'o';
            } catch (const std::system_error&) {
                outcomes += 'x';
            }
        }
        EXPECT_EQ(outcomes, row.Outcomes);
    }
    // Arming one kind leaves the other alone.
    FailNextCreationsForTesting(TResourceKind::Thread, 1, 0);
    EXPECT_NO_THROW(TEvent());
    // The event above did not use up the armed thread refusal; left armed, it would hit a later
    // thread creation.
    FailNextCreationsForTesting(TResourceKind::Thread, 0);
}

TEST(FaultInjectionStress, PoolBuildRefusedAtAnyWorkerKeepsAndFreesWhatWasBuilt) {
    const int kRepeats = Scaled(100, 20);
    TWatchdog watchdog;
    const int threadsBefore = ProcessThreadCount();
    int refusals = 0;
    for (const TResourceKind kind : {TResourceKind::Thread, TResourceKind::Event}) {
        for (int failing = 1; failing <= kWorkers; ++failing) {
            SCOPED_TRACE(std::string(KindName(kind)) + " of worker " + std::to_string(failing) +
                         " refused");
            watchdog.Kick(std::string("a pool whose ") + KindName(kind) + " of worker " +
                          std::to_string(failing) + " is refused");
            for (int repeat = 0; repeat < kRepeats; ++repeat) {
                auto pool = std::make_unique<TCountThreadList>();
                std::string error;
                // Built as the window builds its pool: each worker is added once it is whole.
                FailNextCreationsForTesting(kind, 1, failing - 1);
                // With failing at 2, worker 1 is added, worker 2 throws and worker 3 is never
                // tried, leaving a count of 1.
                try {
                    for (int i = 0; i < kWorkers; ++i) {
                        AddWorker(*pool);
                    }
                } catch (const std::system_error& refused) {
                    error = refused.what();
                }
                FailNextCreationsForTesting(kind, 0);
                // If nothing was thrown, error is still empty and this fails too.
                ASSERT_NE(error.find(KindName(kind)), std::string::npos) << "error: " << error;
                ASSERT_EQ(pool->Count(), failing - 1);
                ++refusals;
                // The workers that were built are whole: each one runs.
                std::atomic<int> ran{0};
                for (TCountThread* worker : *pool) {
                    worker->OnGetNum = [&](TCountThread&) {
                        ran.fetch_add(1);
                        return false;
                    };
                    worker->StartThread();
                }
                ASSERT_TRUE(WaitUntil([&] { return ran.load() == failing - 1; }))
                    << "a worker built before the refusal does not run";
                // The handlers refer to ran, which would be destroyed before pool at the end of
                // the scope, so the pool goes first.
                pool.reset();
            }
        }
    }
    if (threadsBefore > 0) {
        EXPECT_EQ(WaitForThreadCountAtMost(threadsBefore), threadsBefore) << "threads left over";
    }
    std::printf(
        "figures: %d pool builds refused at worker 1, 2 or 3 (thread or event); the "
        "workers built before each refusal ran and were freed, no thread left over\n",
        refusals);
}

}  // namespace
}  // namespace zam
