/*
 * Hands numbered closures to the UI thread, each logging its number or -1.
 */
#include "testing/uHandingThread.h"

#include "platform/uUIThread.h"

namespace zam {

void THandingThread::Execute() {
    for (int i = 0; i < FCalls; ++i) {
        TThread::Synchronize([this, i] { Log.push_back(IsUIThread() ? i : -1); });
    }
}

}  // namespace zam
