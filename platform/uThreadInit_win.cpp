#include <cstdio>
#include <objbase.h>
#include <stdexcept>
#include <string>

namespace zam {

void InitComponentServicesImpl() {
    // A single-threaded apartment, what CoInitialize gives: the program's workers were designed
    // for it. S_FALSE means the thread already had COM in this apartment; that call counts
    // too and is balanced by DoneComponentServicesImpl like S_OK. Any other result (a thread
    // already in the multithreaded apartment gets RPC_E_CHANGED_MODE) set nothing up, and COM
    // forbids the CoUninitialize that would follow it, so it is thrown and the caller's
    // tear-down never runs.
    const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (result != S_OK && result != S_FALSE) {
        char code[16];
        std::snprintf(code, sizeof(code), "0x%08lX", static_cast<unsigned long>(result));
        throw std::runtime_error(std::string("cannot set up COM on this thread (CoInitializeEx: ") +
                                 code + ")");
    }
}

void DoneComponentServicesImpl() { CoUninitialize(); }

}  // namespace zam
