#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace zam {

// A method bound to the object it runs on, with no arguments and no result.
using TThreadMethod = std::function<void()>;

class TThread;

// What a thread object's constructor needs to make its thread, and what starts that thread.
// Only MakeThread and MakeUniqueThread (below) can make one, and it cannot be copied or
// moved: so every constructor of TThread and of its descendants takes a const TStartToken&
// as its last parameter and passes that one on to its base, and a constructor that forgets
// to pass it on, or tries to make or copy one of its own, does not compile. The maker's
// token is destroyed at the end of the full expression that makes the object, once every
// constructor of the chain has returned; its destructor starts the thread (see TThread).
class TStartToken {
public:
    TStartToken(const TStartToken&) = delete;
    TStartToken& operator=(const TStartToken&) = delete;
    // Starts the thread object it was given, unless that object has already gone (its
    // constructor threw).
    ~TStartToken();

private:
    TStartToken() = default;

    friend class TThread;
    template <class T, class... TArgs>
    friend T MakeThread(TArgs&&... AArgs);
    template <class T, class... TArgs>
    friend std::unique_ptr<T> MakeUniqueThread(TArgs&&... AArgs);

    mutable TThread* FThread = nullptr;
};

// A thread object. Its thread is created with the object but starts running Execute only
// once the whole constructor chain of the most-derived class has completed, so Execute sees
// every field any constructor set. It runs Execute once (or not at all if Terminated is
// already set by then) and ends when Execute returns; an exception of any kind escaping
// Execute ends that thread only, unreported. The owner frees the object; construction,
// Terminate, WaitFor and destruction belong to the owner's thread.
//
// How the start is deferred: thread objects are made only by MakeThread or
// MakeUniqueThread, which hand the constructor a TStartToken that lives until the object is
// complete; its destructor starts the thread. Descendants inherit the constructors
// (`using Base::Base;`) or declare their own with a last parameter `const TStartToken&
// AStart` that they pass on to their base; the compiler refuses anything else.
//
// Why a descendant's destructor joins first: C++ destroys a derived object's members before
// its base destructors run, and each destructor, on entry, rewrites the vtable pointer that
// the thread's call of Execute reads. So the most-derived destructor stops and joins the
// thread first, before anything the thread uses is gone; a descendant without fields of its
// own does it too, for the vtable pointer alone. Their comments point here.
class TThread {
public:
    // Creates the thread, waiting to start. Throws TResourceError if the platform cannot
    // create it, or while a test has armed a thread failure (FailNextCreationsForTesting);
    // then nothing is left to join.
    explicit TThread(const TStartToken& AStart);
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    TThread(TThread&&) = delete;
    TThread& operator=(TThread&&) = delete;
    // Joins the thread if nobody did. A thread whose start never came (a descendant's
    // constructor threw) is released with Terminated set, so it never runs Execute.
    virtual ~TThread();

    // Sets Terminated; neither wakes nor interrupts the thread. Any thread.
    void Terminate() { FTerminated.store(true); }

    bool Terminated() const { return FTerminated.load(); }

    // Whether the thread has ended (Execute returned or threw). Any thread.
    bool Finished() const { return FFinished.load(); }

    // Blocks until the thread has ended. On the UI thread it keeps running queued hand-offs
    // while it waits, but nothing else. Must not be called on the thread itself.
    void WaitFor();

    // Suspends the calling thread for at least AMilliseconds, as close to that as the
    // platform's timers allow. Never returns early, signals or not.
    static void Sleep(int AMilliseconds);

    // The blocking hand-off to the UI thread (uUIThread.h), from any thread, a thread object's
    // or not. Runs AProc on the UI thread and returns after it has run. On the UI thread it
    // runs at once. Elsewhere it queues AProc, wakes the UI thread and blocks without limit;
    // locks the caller holds stay held meanwhile. An exception thrown by AProc is rethrown
    // here. AProc and everything it captures stay alive until the call returns.
    static void Synchronize(const TThreadMethod& AProc);

protected:
    // The thread body; runs on the thread.
    virtual void Execute() = 0;

private:
    friend class TStartToken;

    // Lets a thread whose start never came (a constructor threw) go without running Execute.
    void ReleaseUnstarted();
    void Start();
    void Run();

    std::atomic<bool> FTerminated{false};
    // 0 until the object is complete (or gone), then 1. The thread waits on it.
    std::atomic<uint32_t> FStartGate{0};
    std::atomic<bool> FFinished{false};
    // Set while the object's TStartToken has not yet started it.
    const TStartToken* FStartPending = nullptr;
    // Joined by WaitFor.
    std::thread FThread;
};

// Makes a T (a TThread descendant) from AArgs and the start token, in place, and returns it:
// `auto worker = MakeThread<TWorker>(true);`. T's thread starts once the object is complete.
// Throws what T's constructor throws; nothing is left running then.
template <class T, class... TArgs>
T MakeThread(TArgs&&... AArgs) {
    static_assert(std::is_base_of_v<TThread, T>, "only thread objects take a start token");
    return T(std::forward<TArgs>(AArgs)..., TStartToken());
}

// The same, on the heap: `auto worker = MakeUniqueThread<TWorker>(true);`.
template <class T, class... TArgs>
std::unique_ptr<T> MakeUniqueThread(TArgs&&... AArgs) {
    static_assert(std::is_base_of_v<TThread, T>, "only thread objects take a start token");
    return std::unique_ptr<T>(new T(std::forward<TArgs>(AArgs)..., TStartToken()));
}

}  // namespace zam
