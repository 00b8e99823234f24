/*
 * Runs caller threads that each push numbered closures through TThread::Synchronize and tallies
 * what comes back. Start launches the callers, Call records each closure's run and its outcome,
 * and Verify joins the threads before comparing the tallies with what Throws predicts. Throws
 * decides both which closures throw and what is expected, so the two cannot drift apart. FRethrown
 * and FWrongOutcomes need no lock, since each slot has one writer until the join.
 */
#include "testing/uHandOffStorm.h"

#include <stdexcept>
#include <utility>

#include "platform/uThread.h"
#include "platform/uUIThread.h"
#include "testing/uStressSupport.h"
#include "testing/uTestSupport.h"

namespace zam {

namespace {

class TStormError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string ClosureName(int ACaller, int ACall) {
    return "closure " + std::to_string(ACaller) + "/" + std::to_string(ACall);
}

}  // namespace

THandOffStorm::THandOffStorm(int ACallers, int ACalls, int AThrowEvery, TInClosure AInClosure)
    : FCallers(ACallers),
      FCalls(ACalls),
      FThrowEvery(AThrowEvery),
      FInClosure(std::move(AInClosure)),
      FRan(ACallers),
      FRethrown(ACallers, 0),
      FWrongOutcomes(ACallers, 0) {}

THandOffStorm::~THandOffStorm() {
    for (std::thread& thread : FThreads) {
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void THandOffStorm::Start(std::function<void()> AOnCallerDone) {
    // Stored before any thread starts, as the callers read it without a lock.
    FOnCallerDone = std::move(AOnCallerDone);
    FThreads = StartThreads(FCallers, [this](int ACaller) { Call(ACaller); });
}

// With AThrowEvery 3, caller 4 throws at calls 1, 4, 7 and so on; AThrowEvery must not be 0.
bool THandOffStorm::Throws(int ACaller, int ACall) const {
    return ACall % FThrowEvery == ACaller % FThrowEvery;
}

void THandOffStorm::Call(int ACaller) {
    for (int call = 0; call < FCalls; ++call) {
        const bool throws = Throws(ACaller, call);
        try {
            TThread::Synchronize([this, ACaller, call, throws] {
                FRan[ACaller].push_back(call);
                FClosuresRun.fetch_add(1);
                if (FInClosure) {
                    FInClosure(ACaller, call);
                }
                if (throws) {
                    throw TStormError(ClosureName(ACaller, call));
                }
            });
            // Reached only when Synchronize did not throw, which is wrong for a closure that had
            // to.
            FWrongOutcomes[ACaller] += throws ? 1 : 0;
        } catch (const TStormError& error) {
            ++FRethrown[ACaller];
            // The name in the message shows whether the exception belongs to this very call.
            FWrongOutcomes[ACaller] += error.what() == ClosureName(ACaller, call) ? 0 : 1;
        }
        FCallsReturned.fetch_add(1);
    }
    // Counted before the callback, so the callback of the last caller to finish already finds Done
    // true.
    FCallersDone.fetch_add(1);
    if (FOnCallerDone) {
        FOnCallerDone();
    }
}

std::string THandOffStorm::Verify() {
    // The plain per-caller counters may be read only after this join.
    JoinAll(FThreads);
    if (HandOffsPendingForTesting()) {
        return "hand-offs are still queued after every caller returned";
    }
    if (FCallsReturned.load() != FCallers * FCalls) {
        return std::to_string(FCallsReturned.load()) + " calls returned, not " +
               std::to_string(FCallers * FCalls);
    }
    for (int caller = 0; caller < FCallers; ++caller) {
        const std::string who = "caller " + std::to_string(caller) + ": ";
        if (!IsCountingUp(FRan[caller], FCalls)) {
            return who + "its closures did not each run once, in its order";
        }
        int throwing = 0;
        for (int call = 0; call < FCalls; ++call) {
            throwing += Throws(caller, call) ? 1 : 0;
        }
        if (FRethrown[caller] != throwing || FWrongOutcomes[caller] != 0) {
            return who + "an exception was lost, invented or changed";
        }
    }
    return {};
}

int THandOffStorm::Thrown() const {
    int thrown = 0;
    for (const int rethrown : FRethrown) {
        thrown += rethrown;
    }
    return thrown;
}

}  // namespace zam
