#include "threads/uCountThreadList.h"

#include <atomic>
#include <memory>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uEvent.h"
#include "platform/uThreadInit.h"
#include "testing/uTestSupport.h"

namespace zam {
namespace {

struct TFreed {
    int Index;
    // How many threads had component services set up once the worker's own thread had
    // ended. Every TRecordingWorker's thread has them while it is in its loop.
    int ThreadsInLoop;

    bool operator==(const TFreed&) const = default;

    friend std::ostream& operator<<(std::ostream& AStream, const TFreed& AFreed) {
        return AStream << "{index " << AFreed.Index << ", " << AFreed.ThreadsInLoop << " in loop}";
    }
};

// A worker that records its free into AFreed. It asks for component services, so that the
// number of threads that have them counts the workers whose threads have not yet ended.
class TRecordingWorker : public TCountThread {
public:
    TRecordingWorker(int AIndex, std::vector<TFreed>& AFreed,
                     const TAfterConstruction& AStart = TAfterConstruction())
        : TCountThread(true, AStart), FIndex(AIndex), FFreed(AFreed) {}

    TRecordingWorker(const TRecordingWorker&) = delete;
    TRecordingWorker& operator=(const TRecordingWorker&) = delete;

    // Joins first; see TThread.
    ~TRecordingWorker() override {
        Shutdown();
        FFreed.push_back({FIndex, ComponentServicesThreadsForTesting()});
    }

private:
    int FIndex;
    std::vector<TFreed>& FFreed;
};

// AFreed shows AWorkers workers freed in index order, each once its own thread had ended
// (ABefore is the count of threads with component services before they were made), and
// no worker's thread left afterwards. Workers after the one being freed may have ended too.
void ExpectEachJoinedThenFreedInOrder(const std::vector<TFreed>& AFreed, int ABefore,
                                      int AWorkers) {
    ASSERT_EQ(AFreed.size(), static_cast<size_t>(AWorkers));
    for (int i = 0; i < AWorkers; ++i) {
        EXPECT_EQ(AFreed[i].Index, i) << "freed out of index order";
        EXPECT_LE(AFreed[i].ThreadsInLoop, ABefore + AWorkers - 1 - i)
            << "worker " << i << " was freed before its thread ended";
    }
    EXPECT_EQ(ComponentServicesThreadsForTesting(), ABefore)
        << "a worker's thread outlived the list";
}

TEST(TCountThreadListTest, DestroyingFreesWorkersInIndexOrderAndJoinsEach) {
    constexpr int kWorkers = 3;
    const int before = ComponentServicesThreadsForTesting();
    std::vector<TFreed> freed;
    TEvent asked[kWorkers];
    {
        TCountThreadList list;
        for (int i = 0; i < kWorkers; ++i) {
            auto* worker = new TRecordingWorker(i, freed);
            list.Add(worker);
            worker->OnGetNum = [&asked, i](TCountThread&) {
                asked[i].SetEvent();
                return false;
            };
            worker->StartThread();
        }
        for (TEvent& event : asked) {
            ASSERT_EQ(event.WaitFor(kPatienceMs), TWaitResult::Signaled) << "a worker never ran";
        }
        ASSERT_EQ(ComponentServicesThreadsForTesting(), before + kWorkers);
    }
    ExpectEachJoinedThenFreedInOrder(freed, before, kWorkers);
}

TEST(TCountThreadListTest, FreeingBusyWorkersEndsThemTogetherAndNoHandlerRunsAfterwards) {
    constexpr int kWorkers = 3;
    const int before = ComponentServicesThreadsForTesting();
    std::vector<TFreed> freed;
    TEvent reporting[kWorkers];
    std::atomic<bool> freeReturned{false};
    std::atomic<int> handlersAfterFree{0};
    std::atomic<int> numbersTaken{0};
    std::atomic<int> reportsEnded{0};
    std::atomic<bool> othersToldBeforeFirstJoin{false};
    auto list = std::make_unique<TCountThreadList>();
    std::vector<TCountThread*> workers;
    for (int i = 0; i < kWorkers; ++i) {
        workers.push_back(new TRecordingWorker(i, freed));
        list->Add(workers.back());
    }
    for (int i = 0; i < kWorkers; ++i) {
        workers[i]->OnGetNum = [&](TCountThread& Sender) {
            handlersAfterFree += freeReturned ? 1 : 0;
            ++numbersTaken;
            Sender.Num = 1;
            return true;
        };
        // Each worker stays inside its report until it is told to end, so the pool is freed
        // while all three are busy. Worker 0 is joined first: unless the others were told to
        // end before that join began, its wait runs out.
        workers[i]->OnCounted = [&, i](TCountThread& Sender) {
            handlersAfterFree += freeReturned ? 1 : 0;
            reporting[i].SetEvent();
            if (i == 0) {
                othersToldBeforeFirstJoin = WaitUntil(
                    [&workers] { return workers[1]->Terminated() && workers[2]->Terminated(); });
            } else {
                WaitUntil([&Sender] { return Sender.Terminated(); });
            }
            ++reportsEnded;
            handlersAfterFree += freeReturned ? 1 : 0;
        };
        workers[i]->StartThread();
    }
    for (TEvent& event : reporting) {
        ASSERT_EQ(event.WaitFor(kPatienceMs), TWaitResult::Signaled) << "a worker never reported";
    }
    list.reset();
    freeReturned = true;

    EXPECT_TRUE(othersToldBeforeFirstJoin) << "workers 1 and 2 were told to end only after "
                                              "worker 0 had been joined";
    // Each report ends before the free returns, and a worker told to end inside its report
    // asks for no further number.
    EXPECT_EQ(reportsEnded, kWorkers);
    EXPECT_EQ(numbersTaken, kWorkers);
    EXPECT_EQ(handlersAfterFree, 0);
    ExpectEachJoinedThenFreedInOrder(freed, before, kWorkers);
}

TEST(TCountThreadListTest, NullItemFreesNothing) {
    std::vector<TFreed> freed;
    {
        TCountThreadList list;
        list.Add(new TRecordingWorker(0, freed));
        list.Add(nullptr);
        list.Add(new TRecordingWorker(2, freed));
    }
    ASSERT_EQ(freed.size(), 2U);
    EXPECT_EQ(freed[0].Index, 0);
    EXPECT_EQ(freed[1].Index, 2) << "the walk stopped at the null item";
}

}  // namespace
}  // namespace zam
