#include <objbase.h>

namespace zam {

void InitComponentServicesImpl() {
    // The result is not examined: a thread that already has COM set up gets S_FALSE, and
    // DoneComponentServicesImpl balances either way.
    CoInitialize(nullptr);
}

void DoneComponentServicesImpl() { CoUninitialize(); }

}  // namespace zam
