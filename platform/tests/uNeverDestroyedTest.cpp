#include "platform/uNeverDestroyed.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <type_traits>

#include <gtest/gtest.h>

namespace zam {
namespace {

// Counts its destructions; holds a value to show that the arguments reached its constructor.
struct TCounted {
    static inline std::atomic<int> Destroyed{0};

    TCounted(int AValue, const std::string& AName) : Value(AValue), Name(AName) {}

    TCounted(const TCounted&) = delete;
    TCounted& operator=(const TCounted&) = delete;

    ~TCounted() { Destroyed.fetch_add(1); }

    int Value;
    std::string Name;
};

// Over-aligned, to check that the storage honours the held type's alignment.
struct alignas(64) TAligned {
    int Value = 5;
};

static_assert(std::is_trivially_destructible_v<TNeverDestroyed<TCounted>>,
              "a holder must register no exit-time destructor");
static_assert(alignof(TNeverDestroyed<TAligned>) == 64);
static_assert(!std::is_copy_constructible_v<TNeverDestroyed<TAligned>>);

TEST(TNeverDestroyedTest, BuildsFromItsArgumentsAndNeverRunsTheDestructor) {
    TCounted::Destroyed.store(0);
    {
        // A short name, kept in the string itself, so that the undestroyed object owns no
        // memory that a leak checker would report once the holder's stack storage is gone.
        TNeverDestroyed<TCounted> held(7, "seven");
        EXPECT_EQ(held->Value, 7);
        EXPECT_EQ((*held).Name, "seven");
        held->Value = 8;
        const TNeverDestroyed<TCounted>& constHeld = held;
        EXPECT_EQ(constHeld->Value, 8) << "both accessors reach the one object";
    }
    EXPECT_EQ(TCounted::Destroyed.load(), 0);

    TNeverDestroyed<TAligned> aligned;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(&*aligned) % 64, 0U);
    EXPECT_EQ(aligned->Value, 5);
}

// The child process registers a handler that runs after every static destructor (exit runs
// handlers and destructors in the reverse order of their registration), then makes a held
// object and a plain one as function-local statics. The plain one shows that the static
// destructors did run before the handler; the held one must not have been destroyed.
[[noreturn]] void ExitWithAHeldStatic() {
    TCounted::Destroyed.store(0);
    std::atexit([] { std::_Exit(TCounted::Destroyed.load() == 1 ? 0 : 10 + TCounted::Destroyed); });
    static TNeverDestroyed<TCounted> held(1, "held");
    static TCounted plain(2, "plain");
    EXPECT_EQ(held->Value + plain.Value, 3);
    std::exit(3);  // NOLINT(concurrency-mt-unsafe): the child runs no other thread.
}

TEST(TNeverDestroyedTest, OutlivesTheStaticDestructorsOfExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Status 10: no static destructor ran before the handler; 12: the held object's did.
    EXPECT_EXIT(ExitWithAHeldStatic(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zam
