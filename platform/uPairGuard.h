#pragma once

namespace zam {

// Holds a lock whose fixed interface is a pair of member functions (Lock/Unlock,
// LockWork/UnlockWork) for the lifetime of the guard, so that no path out of a scope,
// an exception included, leaves it taken.
template <class T>
class TPairGuard {
public:
    using TMember = void (T::*)();

    TPairGuard(T& AObject, TMember ALock, TMember AUnlock) : FObject(AObject), FUnlock(AUnlock) {
        (FObject.*ALock)();
    }

    TPairGuard(const TPairGuard&) = delete;
    TPairGuard& operator=(const TPairGuard&) = delete;

    ~TPairGuard() { (FObject.*FUnlock)(); }

private:
    T& FObject;
    TMember FUnlock;
};

}  // namespace zam
