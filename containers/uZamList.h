#pragma once

#include "containers/uList.h"
#include "platform/uMonitor.h"

namespace zam {

// A list that can be locked by whoever shares it between threads, and that gives every
// item a chance to be disposed of when the list is cleared or destroyed. Lock and Unlock
// use the monitor of the list object itself. ClearAllItems and destruction take no lock:
// the owner calls them once no other thread uses the list.
//
// C++ does not dispatch a virtual call from a base destructor to a descendant, so a
// descendant that overrides FreeItem calls FreeAllItems from its own destructor.
template <class T>
class TZamList : public TList<T> {
public:
    TZamList() = default;
    TZamList(const TZamList&) = delete;
    TZamList& operator=(const TZamList&) = delete;
    TZamList(TZamList&&) = delete;
    TZamList& operator=(TZamList&&) = delete;
    ~TZamList() override = default;

    // Disposes of every item (FreeItem), then removes them; Count() is 0 afterwards. If a
    // FreeItem throws, the walk stops there, the exception propagates and nothing is removed.
    void ClearAllItems() {
        FreeAllItems();
        this->Clear();
    }

    // Enters this list's monitor, waiting without limit. The holder may lock again and
    // must unlock as often.
    void Lock() { TMonitor::Enter(this); }

    // Leaves this list's monitor. Throws std::logic_error if the caller does not hold it.
    void Unlock() { TMonitor::Exit(this); }

protected:
    // Disposal hook, called once for each item by FreeAllItems. Does nothing here.
    virtual void FreeItem(const T& AItem) { (void)AItem; }

    // Calls FreeItem for every item in index order, 0 to Count() - 1, without removing any.
    // An exception from FreeItem ends the walk at that item and propagates.
    void FreeAllItems() {
        for (const T& item : *this) {
            FreeItem(item);
        }
    }
};

}  // namespace zam
