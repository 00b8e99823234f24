#include "threads/uZamThread.h"

#include <exception>
#include <optional>
#include <utility>

#include "platform/uThreadInit.h"

namespace zam {

TZamThread::TZamThread(bool ACanAccessCOM, const TAfterConstruction& AStart)
    : TThread(AStart), FCanAccessCOM(ACanAccessCOM) {}

TZamThread::~TZamThread() { Shutdown(); }

void TZamThread::StartThread() {}

void TZamThread::RunInThread(TThreadMethod AMethod) {
    {
        std::lock_guard lock(FMethodLock);
        FRunningInThread = std::move(AMethod);
    }
    FEvent.SetEvent();
}

void TZamThread::Shutdown() {
    // Terminate first, so that the loop woken by the event sees the flag.
    Terminate();
    FEvent.SetEvent();
    WaitFor();
}

void TZamThread::Execute() {
    // The set-up runs on the worker's thread once the constructor has returned, so a refusal
    // cannot be thrown to the owner. The worker reports it as it reports a failed method
    // instead: every method handed to it gives one "ThreadErr:" line with the reason and does
    // not run, since it would count on the services. A refused set-up is not torn down.
    std::optional<TComponentServicesScope> services;
    std::exception_ptr setUpError;
    try {
        services.emplace(FCanAccessCOM);
    } catch (const std::exception&) {
        setUpError = std::current_exception();
    }
    ThreadLoop(setUpError);
}

void TZamThread::ThreadLoop(const std::exception_ptr& ASetUpError) {
    FEvent.WaitFor();
    FEvent.ResetEvent();
    // Terminated is tested only after a wake-up and before a run, so a method that has begun
    // always runs to its end. The only wake-up without a method is Shutdown's.
    while (!Terminated()) {
        // A copy: the method may re-arm the worker, replacing FRunningInThread while it runs.
        if (const TThreadMethod method = RunningMethod()) {
            try {
                if (ASetUpError) {
                    std::rethrow_exception(ASetUpError);
                }
                method();
            } catch (const std::exception& error) {
                // The worker outlives a failed task: report it and wait for the next one. The
                // report itself is not guarded, and other thrown objects are not caught here.
                DoStatusMsg(std::string("ThreadErr:") + error.what());
            }
        }
        FEvent.WaitFor();
        FEvent.ResetEvent();
    }
}

void TZamThread::DoStatusMsg(const std::string& AMsg) {
    if (OnStatusMsg) {
        OnStatusMsg(AMsg);
    }
}

TThreadMethod TZamThread::RunningMethod() {
    std::lock_guard lock(FMethodLock);
    return FRunningInThread;
}

}  // namespace zam
