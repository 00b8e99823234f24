#include "containers/uZamList.h"

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/uEvent.h"
#include "platform/uMonitor.h"
#include "testing/uTestSupport.h"

namespace zam {
namespace {

// Records every FreeItem call into AFreed; throws from FreeItem for the item ThrowAt.
class TRecordingList : public TZamList<int> {
public:
    explicit TRecordingList(std::vector<int>& AFreed) : FFreed(AFreed) {}

    TRecordingList(const TRecordingList&) = delete;
    TRecordingList& operator=(const TRecordingList&) = delete;

    ~TRecordingList() override { FreeAllItems(); }

    int ThrowAt = -1;

protected:
    void FreeItem(const int& AItem) override {
        FFreed.push_back(AItem);
        if (AItem == ThrowAt) {
            throw std::runtime_error("cannot free " + std::to_string(AItem));
        }
    }

private:
    std::vector<int>& FFreed;
};

// Whether a thread other than the caller finds AList's lock taken. Lock and Unlock use the
// monitor of the list object itself, so a try on that monitor tells without blocking.
bool TakenForOthers(const TZamList<int>& AList) {
    bool entered = false;
    std::thread([&] {
        entered = TMonitor::TryEnter(&AList);
        if (entered) {
            TMonitor::Exit(&AList);
        }
    }).join();
    return !entered;
}

TEST(TZamListTest, FreeItemRunsOncePerItemInIndexOrder) {
    for (const std::vector<int>& items : {std::vector<int>{}, std::vector<int>{3, 1, 2}}) {
        for (const bool clear : {false, true}) {
            SCOPED_TRACE(testing::PrintToString(items) + (clear ? " cleared" : " destroyed"));
            std::vector<int> freed;
            {
                TRecordingList list(freed);
                for (const int item : items) {
                    list.Add(item);
                }
                if (clear) {
                    list.ClearAllItems();
                    EXPECT_EQ(list.Count(), 0);
                    EXPECT_EQ(freed, items);
                    freed.clear();
                }
            }
            // A cleared list holds nothing more to free when it is destroyed.
            EXPECT_EQ(freed, clear ? std::vector<int>{} : items);
        }
    }
}

TEST(TZamListTest, FreeItemErrorStopsTheWalkAndKeepsTheItems) {
    std::vector<int> freed;
    TRecordingList list(freed);
    for (const int item : {1, 2, 3}) {
        list.Add(item);
    }
    list.ThrowAt = 2;
    EXPECT_THROW(list.ClearAllItems(), std::runtime_error);
    EXPECT_EQ(freed, (std::vector<int>{1, 2}));
    ASSERT_EQ(list.Count(), 3) << "a failed ClearAllItems removed items";
    EXPECT_EQ(list.Items(2), 3);

    list.ThrowAt = -1;
    freed.clear();
    list.ClearAllItems();
    EXPECT_EQ(freed, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(list.Count(), 0);
}

TEST(TZamListTest, LockIsReentrantAndOtherThreadsWaitForTheLastUnlock) {
    TZamList<int> list;
    TEvent waiting;
    TEvent acquired;
    std::atomic<bool> lastUnlockBegun{false};
    std::atomic<bool> sawLastUnlock{false};
    list.Lock();
    list.Lock();
    std::thread other([&] {
        waiting.SetEvent();
        list.Lock();
        sawLastUnlock = lastUnlockBegun.load();
        acquired.SetEvent();
        list.Unlock();
    });
    EXPECT_EQ(waiting.WaitFor(kPatienceMs), TWaitResult::Signaled) << "the other thread hung";
    list.Unlock();
    // Either check alone could miss a lock that the first Unlock released; together they
    // cannot: the other thread takes it before the last Unlock, or the probe does.
    EXPECT_TRUE(TakenForOthers(list)) << "one Unlock of two released the lock";
    lastUnlockBegun = true;
    list.Unlock();
    EXPECT_EQ(acquired.WaitFor(kPatienceMs), TWaitResult::Signaled)
        << "the last Unlock did not let the other thread in";
    other.join();
    EXPECT_TRUE(sawLastUnlock) << "the other thread got the lock before the last Unlock";
    EXPECT_FALSE(TakenForOthers(list)) << "the list stayed locked";
}

TEST(TZamListTest, UnlockByNonHolderThrowsLogicError) {
    TZamList<int> list;
    EXPECT_THROW(list.Unlock(), std::logic_error) << "never locked";
    list.Lock();
    list.Unlock();
    EXPECT_THROW(list.Unlock(), std::logic_error) << "one Unlock more than Lock";

    TEvent held;
    TEvent release;
    std::thread holder([&] {
        list.Lock();
        held.SetEvent();
        release.WaitFor(kPatienceMs);
        list.Unlock();
    });
    EXPECT_EQ(held.WaitFor(kPatienceMs), TWaitResult::Signaled) << "the holder hung";
    EXPECT_THROW(list.Unlock(), std::logic_error) << "held by another thread";
    EXPECT_TRUE(TakenForOthers(list)) << "the failed Unlock released the holder's lock";
    release.SetEvent();
    holder.join();
    EXPECT_FALSE(TakenForOthers(list));
}

}  // namespace
}  // namespace zam
