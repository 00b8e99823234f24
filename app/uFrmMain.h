#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <QWidget>

#include "app/uAnnouncer.h"
#include "app/uTaskbarProgress.h"
#include "containers/uNumList.h"
#include "threads/uCountThread.h"
#include "threads/uCountThreadList.h"

class QCloseEvent;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace zam {

// The main window. It shows a log and a progress label, and coordinates the work: the Work
// button shares the task table out among a pool of three counting workers, whichever asks
// first getting the next number; every result and the progress reach the window through
// blocking hand-offs; the window refuses to close while a run is in progress. The progress
// is also shown on the program's taskbar or dock entry.
//
// Screen readers: every line the log gets and every progress text of a run are also announced
// (TAnnouncer), in the order the window shows them, so that a screen reader speaks them where
// the focus is, on the window itself during a run.
//
// Keyboard: Space, Return and keypad Enter press the focused button. A run keeps the keyboard
// off the log: the focus the button had goes to the window itself, where keys do nothing, and
// comes back to the button when the run ends, unless the user has put it elsewhere meanwhile.
//
// The window's own handlers run on the UI thread; OnGetNum and OnCounted run on the
// workers' threads. Owns the pool and the task table, and frees them, pool first, when it
// is destroyed.
class TFrmMain : public QWidget {
    Q_OBJECT

public:
    // Builds the window and its controls, then runs FormCreate. An error escaping
    // FormCreate is shown in an error message box and construction goes on. UI thread only.
    explicit TFrmMain(QWidget* AParent = nullptr);
    TFrmMain(const TFrmMain&) = delete;
    TFrmMain& operator=(const TFrmMain&) = delete;
    TFrmMain(TFrmMain&&) = delete;
    TFrmMain& operator=(TFrmMain&&) = delete;
    // Runs FormDestroy while the controls are still intact. UI thread only.
    ~TFrmMain() override;

    // Appends AMsg as a new last line of the log. UI thread only.
    void AddMsg(const std::string& AMsg);

    // Appends AMsg to the log from any thread: hands a closure holding its own copy of AMsg
    // to the UI thread and returns once the line is in the log. Blocks on the UI thread.
    void OnThreadMsg(const std::string& AMsg);

protected:
    // Asks FormCloseQuery whether the window may close.
    void closeEvent(QCloseEvent* AEvent) override;
    // Return and keypad Enter press the focused button, as on the desktop the window's design
    // comes from. A push button outside a dialog ignores both, so they arrive here.
    void keyPressEvent(QKeyEvent* AEvent) override;

private:
    void FormCreate(QObject* Sender);
    void btnWorkClick(QObject* Sender);
    // Worker threads: hands out the next number of the run, each index exactly once.
    bool OnGetNum(TCountThread& Sender);
    // Worker threads: logs Sender's result and the progress; ends the run after the last task.
    void OnCounted(TCountThread& Sender);
    void FormCloseQuery(QObject* Sender, bool& CanClose);
    void FormDestroy(QObject* Sender);

    // The progress lock: the monitor of the object this returns, the btnWork object. Guards
    // FWorkedCount, the progress text and the end-of-run check. OnCounted holds it across its
    // blocking hand-offs to the UI thread, so the UI thread never enters it with LockWork:
    // FormCloseQuery enters it running hand-offs while it waits. Never held together with
    // the task table's lock.
    const void* ProgressLock() const { return btnWork; }

    void LockWork();
    void UnlockWork();
    std::string ProgressText() const;
    // UI thread only.
    void SetProgressCaption(const std::string& ACaption);
    // UI thread only: shows a run's progress text on the label and announces it.
    void ShowProgress(const std::string& AProgress);
    // UI thread only: at the end of a run, gives the focus back to the button if it is still
    // parked on the window or nowhere.
    void RestoreFocusAfterRun();
    // Shows an error that reached one of the window's entry points, as an error box.
    void ShowException(const std::exception& AError);

    // Controls, owned by the window as their Qt parent.
    QPlainTextEdit* memMsg;
    QLineEdit* edtNum;
    QPushButton* btnWork;
    QLabel* lblInfo;
    // Tells a screen reader the log's new lines and the progress. UI thread only.
    TAnnouncer FAnnouncer;

    // The task table. Its own lock guards FBuffIndex and the reading of the table.
    std::unique_ptr<TNumList> FNumList;
    // The worker pool; freed before the task table, which the workers use to the end.
    std::unique_ptr<TCountThreadList> FCountThreadList;
    // Next index to hand out. Guarded by FNumList's lock.
    int32_t FBuffIndex = 0;
    // Index of the last task of the run. Written under FNumList's lock when a run starts,
    // while no worker reports; read by the workers during the run.
    int32_t FBuffMaxIndex = -1;
    // Tasks completed in the run. Guarded by the progress lock (LockWork); reset by the UI
    // thread when a run starts, when no worker reports.
    int32_t FWorkedCount = 0;
    // The run's progress on the taskbar or dock entry; made at the first run, when the window
    // has its native handle. UI thread only.
    std::unique_ptr<TTaskbarProgress> FTaskbarProgress;
};

}  // namespace zam
