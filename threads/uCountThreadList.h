#pragma once

#include "containers/uZamList.h"
#include "threads/uCountThread.h"

namespace zam {

// The worker pool: owns its workers and frees them, in index order, when it is destroyed.
// Freeing a worker stops and joins its thread. Never locked.
class TCountThreadList : public TZamList<TCountThread*> {
public:
    TCountThreadList() = default;
    TCountThreadList(const TCountThreadList&) = delete;
    TCountThreadList& operator=(const TCountThreadList&) = delete;

    ~TCountThreadList() override { FreeAllItems(); }

protected:
    // Frees the worker; a null item frees nothing.
    void FreeItem(TCountThread* const& AItem) override {
        TZamList::FreeItem(AItem);
        delete AItem;
    }
};

}  // namespace zam
