#include "platform/uPairGuard.h"

#include <stdexcept>

#include <gtest/gtest.h>

namespace zam {
namespace {

// A lock whose fixed interface is a pair of member functions, as the program's lists have;
// it counts the calls of each.
class TPairLocked {
public:
    void Lock() { ++Locks; }

    void Unlock() { ++Unlocks; }

    int Locks = 0;
    int Unlocks = 0;
};

TEST(TPairGuardTest, UnlocksWhenTheScopeIsLeftByAnException) {
    TPairLocked locked;
    try {
        TPairGuard guard(locked, &TPairLocked::Lock, &TPairLocked::Unlock);
        EXPECT_EQ(locked.Locks, 1);
        EXPECT_EQ(locked.Unlocks, 0) << "unlocked while the guard still holds the lock";
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(locked.Locks, 1);
    EXPECT_EQ(locked.Unlocks, 1) << "the guard must have unlocked once";
}

}  // namespace
}  // namespace zam
