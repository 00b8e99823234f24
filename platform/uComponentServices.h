#pragma once

namespace zam {

// Per-thread set-up for threads that use the platform's component services (COM on
// Windows, which needs each thread to initialise it before use). Elsewhere there is no such
// service; the set-up then only records that the thread asked for it, so the choice a
// worker makes is the same on every platform, and tests can see it there through the two
// ...ForTesting functions below.

// Sets up the services for the calling thread. Pair every call that returns with
// DoneComponentServices on the same thread. Throws std::exception (a message naming what was
// refused) when the platform refuses; nothing is set up then, and nothing is to be torn down.
void InitComponentServices();

// Tears down what InitComponentServices set up on the calling thread.
void DoneComponentServices();

// Tests only. Whether the calling thread is between InitComponentServices and
// DoneComponentServices.
bool ComponentServicesReadyForTesting();

// Tests only. How many threads are between InitComponentServices and
// DoneComponentServices now.
int ComponentServicesThreadsForTesting();

// Sets up the services for the scope of the guard when AEnabled is true; does nothing
// otherwise. A refused set-up throws from the constructor, so the destructor tears down only
// what was set up.
class TComponentServicesScope {
public:
    explicit TComponentServicesScope(bool AEnabled) : FEnabled(AEnabled) {
        if (FEnabled) {
            InitComponentServices();
        }
    }

    TComponentServicesScope(const TComponentServicesScope&) = delete;
    TComponentServicesScope& operator=(const TComponentServicesScope&) = delete;

    ~TComponentServicesScope() {
        if (FEnabled) {
            DoneComponentServices();
        }
    }

private:
    bool FEnabled;
};

}  // namespace zam
