#pragma once

#include <functional>
#include <utility>

#include "platform/uThread.h"

namespace zam {

// A thread whose Execute runs the closure it was made with:
//     auto thread = MakeThread<TBodyThread>([&] { ... });
// Its destructor joins, as the program's workers' destructors do. A descendant can add to its
// construction (throw, Terminate) and passes its start token on.
class TBodyThread : public TThread {
public:
    TBodyThread(std::function<void()> ABody, const TStartToken& AStart)
        : TThread(AStart), FBody(std::move(ABody)) {}

    TBodyThread(const TBodyThread&) = delete;
    TBodyThread& operator=(const TBodyThread&) = delete;

    ~TBodyThread() override { WaitFor(); }

protected:
    void Execute() override { FBody(); }

private:
    const std::function<void()> FBody;
};

}  // namespace zam
