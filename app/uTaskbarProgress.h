#pragma once

#include <cstdint>
#include <memory>

namespace zam {

// Shows the progress of a run on the program's taskbar or dock entry: on Windows on the
// window's taskbar button, elsewhere through the freedesktop launcher entry on the session
// bus. Where the desktop offers neither, nothing is shown and nothing is reported: the
// window's own label is the progress that counts. Free of Qt in its interface, so that the
// Windows implementation needs no Qt. Owned by the window; UI thread only. Destroying it
// removes a progress it still shows. Nothing here throws or waits for the session bus.
class TTaskbarProgress {
public:
    // AWindow is the native handle of the top-level window as an integer, as the window
    // toolkit gives it (an HWND on Windows; unused elsewhere); ADesktopFileName the id of the
    // program's desktop entry, without ".desktop". Finds the taskbar or the session bus, if
    // there is one, without waiting for it.
    TTaskbarProgress(std::uintptr_t AWindow, const char* ADesktopFileName);
    TTaskbarProgress(const TTaskbarProgress&) = delete;
    TTaskbarProgress& operator=(const TTaskbarProgress&) = delete;
    TTaskbarProgress(TTaskbarProgress&&) = delete;
    TTaskbarProgress& operator=(TTaskbarProgress&&) = delete;
    ~TTaskbarProgress();

    // Shows that ADone of ATotal tasks are done; ATotal > 0. A complete progress
    // (ADone == ATotal) may be left unshown until Finish, which is to follow it.
    void Show(int32_t ADone, int32_t ATotal);

    // Removes the progress: the run has ended.
    void Finish();

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace zam
