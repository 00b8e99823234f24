// The process's figures from Windows: its threads from a Tool Help snapshot, its open handles
// (the Windows counterpart of file descriptors) and its working set. Threads carry no
// program name here, so ProcessThreadCount does not say.

// windows.h first: the other two build on its types.
// clang-format off
#include <windows.h>
#include <psapi.h>
#include <tlhelp32.h>
// clang-format on

#include "testing/uStressSupport.h"

namespace zam {

int ProcessThreadCount() { return -1; }

TProcessFigures ProcessFigures() {
    TProcessFigures figures;
    figures.PoolThreads = 0;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot != INVALID_HANDLE_VALUE) {
        THREADENTRY32 entry{};
        entry.dwSize = sizeof(entry);
        int threads = 0;
        for (BOOL more = Thread32First(snapshot, &entry); more;
             more = Thread32Next(snapshot, &entry)) {
            threads += entry.th32OwnerProcessID == GetCurrentProcessId() ? 1 : 0;
        }
        CloseHandle(snapshot);
        figures.Threads = threads;
    }
    DWORD handles = 0;
    if (GetProcessHandleCount(GetCurrentProcess(), &handles)) {
        figures.OpenFiles = static_cast<int>(handles);
    }
    PROCESS_MEMORY_COUNTERS memory{};
    memory.cb = sizeof(memory);
    if (K32GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof(memory))) {
        figures.ResidentMiB = static_cast<double>(memory.WorkingSetSize) / (1024.0 * 1024.0);
    }
    return figures;
}

}  // namespace zam
