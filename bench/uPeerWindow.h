#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QWidget>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace zam {

// The batch done the plain way, as the yardstick for the real window: the same four controls
// with the same names, the same table handed out in order to whichever of three long-lived
// std::threads asks first, sums with std::this_thread::sleep_for pauses at the default timer
// slack, and every report carried to the UI thread by Qt's blocking queued call while the
// progress mutex is held. Clicking btnWork starts a run; the log ends it with "已计算完成".
// Created, clicked and destroyed on the UI thread; it must be idle when destroyed.
class TPeerWindow : public QWidget {
public:
    TPeerWindow();
    TPeerWindow(const TPeerWindow&) = delete;
    TPeerWindow& operator=(const TPeerWindow&) = delete;
    // Stops and joins the workers.
    ~TPeerWindow() override;

    // The timer slack a worker thread ran with, in nanoseconds, as the kernel reports it;
    // 0 until a worker has run a task.
    long WorkerTimerSlackNs() const;

private:
    void Click();
    void WorkerLoop(int AWorker);
    // Worker threads: the next number of the run, or false when none is left.
    bool TakeNumber(int32_t& ANum);
    // Worker threads: logs the result and the progress, and ends the run after the last task.
    void Report(int AWorker, int32_t ANum, int32_t ATotal);
    // Runs AProc on the UI thread and waits for it, as Qt's blocking queued call does.
    void OnUIThread(const std::function<void()>& AProc);

    QPlainTextEdit* memMsg;
    QLineEdit* edtNum;
    QPushButton* btnWork;
    QLabel* lblInfo;

    // Guards FNext; never held together with FProgressLock.
    std::mutex FTableLock;
    size_t FNext = 0;
    // Guards FDone. Held across the blocking calls to the UI thread, which never takes it.
    std::mutex FProgressLock;
    int FDone = 0;
    // Guards FRun, FStop and FSlackNs; the workers wait on FWake for a new run.
    mutable std::mutex FWakeLock;
    std::condition_variable FWake;
    uint64_t FRun = 0;
    bool FStop = false;
    long FSlackNs = 0;
    std::vector<std::thread> FWorkers;
};

}  // namespace zam
