#pragma once

#include "threads/uCountThread.h"

namespace zam {

// Sets the counting workers' pause after every addition (TCountThread::SetPauseForTesting)
// for the life of the guard, and the program's pause again after it. For tests that count far
// or often: without the pause a task of 100000 additions, or 10,000 runs, take moments.
class TCountPauseGuard {
public:
    explicit TCountPauseGuard(int AMilliseconds) {
        TCountThread::SetPauseForTesting(AMilliseconds);
    }

    TCountPauseGuard(const TCountPauseGuard&) = delete;
    TCountPauseGuard& operator=(const TCountPauseGuard&) = delete;
    TCountPauseGuard(TCountPauseGuard&&) = delete;
    TCountPauseGuard& operator=(TCountPauseGuard&&) = delete;

    ~TCountPauseGuard() { TCountThread::SetPauseForTesting(TCountThread::kPauseMs); }
};

}  // namespace zam
