#pragma once

// Many threads handing closures to the UI thread at once, and what they must find.

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace zam {

// ACallers threads each hand ACalls numbered closures to the UI thread, one after the other.
// Every closure records its number; the AThrowEvery-th closures of each caller (at a
// different place for each) throw, and must be rethrown to their own caller. AInClosure runs
// inside every closure, on the UI thread, so that a test can make some closures wait there
// themselves. Created, checked and destroyed on the UI thread; the UI thread must keep
// serving hand-offs until Done.
class THandOffStorm {
public:
    using TInClosure = std::function<void(int ACaller, int ACall)>;

    THandOffStorm(int ACallers, int ACalls, int AThrowEvery, TInClosure AInClosure);
    THandOffStorm(const THandOffStorm&) = delete;
    THandOffStorm& operator=(const THandOffStorm&) = delete;
    // Joins the callers; they must be done or about to be.
    ~THandOffStorm();

    // Starts the callers. AOnCallerDone runs on each caller's thread after its last call.
    void Start(std::function<void()> AOnCallerDone);

    // Whether every caller has returned from its last call. Any thread.
    bool Done() const { return FCallersDone.load() == FCallers; }

    int CallersDone() const { return FCallersDone.load(); }

    int ClosuresRun() const { return FClosuresRun.load(); }

    // After Done: joins the callers and describes the first fault found (a closure lost, run
    // twice or out of its caller's order; an exception lost, invented or changed), or
    // returns an empty string.
    std::string Verify();

    // How many closures threw, all callers together.
    int Thrown() const;

private:
    void Call(int ACaller);
    bool Throws(int ACaller, int ACall) const;

    const int FCallers;
    const int FCalls;
    const int FThrowEvery;
    const TInClosure FInClosure;
    // FRan[i]: the numbers of caller i's closures in the order they ran. UI thread only.
    std::vector<std::vector<int>> FRan;
    // Written by caller i only; read after the join.
    std::vector<int> FRethrown;
    std::vector<int> FWrongOutcomes;
    std::atomic<int> FClosuresRun{0};
    std::atomic<int> FCallsReturned{0};
    std::atomic<int> FCallersDone{0};
    std::function<void()> FOnCallerDone;
    std::vector<std::thread> FThreads;
};

}  // namespace zam
