/*
 * Sums the numbers of kExpectedRun on worker threads and shows the results in a window. Click
 * resets the counters and raises FRun, which wakes the workers waiting on FWake. They draw numbers
 * through TakeNumber until the table is used up, then wait again. Report passes the text to the UI
 * thread through OnUIThread, and the last report enables the button for the next run.
 */
#include "bench/uPeerWindow.h"

#include <chrono>
#include <sys/prctl.h>

#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPlainTextEdit>
#include <QPushButton>

#include "bench/uBatch.h"

namespace zam {

namespace {

long ThisThreadTimerSlackNs() { return prctl(PR_GET_TIMERSLACK, 0UL, 0UL, 0UL, 0UL); }

}  // namespace

TPeerWindow::TPeerWindow()
    : memMsg(new QPlainTextEdit(this)),
      edtNum(new QLineEdit(this)),
      btnWork(new QPushButton(this)),
      lblInfo(new QLabel(this)) {
    setWindowTitle("Peer");
    resize(488, 458);
    lblInfo->setObjectName("lblInfo");
    lblInfo->move(30, 77);
    lblInfo->setText("000");
    memMsg->setObjectName("memMsg");
    memMsg->setGeometry(16, 105, 297, 345);
    memMsg->setPlainText("memMsg");
    edtNum->setObjectName("edtNum");
    edtNum->setGeometry(32, 40, 121, 21);
    edtNum->setText("100");
    btnWork->setObjectName("btnWork");
    btnWork->setGeometry(238, 38, 75, 25);
    btnWork->setText("btnWork");
    connect(btnWork, &QPushButton::clicked, this, [this] { Click(); });
    for (int worker = 1; worker <= kBatchWorkers; ++worker) {
        FWorkers.emplace_back([this, worker] { WorkerLoop(worker); });
    }
}

TPeerWindow::~TPeerWindow() {
    {
        std::lock_guard lock(FWakeLock);
        FStop = true;
    }
    FWake.notify_all();
    // Joining blocks the UI thread, so a worker still inside OnUIThread would never return; hence
    // the window must be idle.
    for (std::thread& worker : FWorkers) {
        worker.join();
    }
}

long TPeerWindow::WorkerTimerSlackNs() const {
    std::lock_guard lock(FWakeLock);
    return FSlackNs;
}

void TPeerWindow::Click() {
    btnWork->setEnabled(false);
    // Needs no FProgressLock: the last report reads FDone for the final time before it enables the
    // button.
    FDone = 0;
    {
        std::lock_guard lock(FTableLock);
        FNext = 0;
    }
    lblInfo->setText(QString("共%1个任务,已完成:0").arg(std::size(kExpectedRun)));
    lblInfo->adjustSize();
    {
        std::lock_guard lock(FWakeLock);
        ++FRun;
    }
    FWake.notify_all();
}

void TPeerWindow::WorkerLoop(int AWorker) {
    uint64_t seenRun = 0;
    for (;;) {
        {
            std::unique_lock lock(FWakeLock);
            // Each worker compares FRun with the run it last saw, so it cannot miss a run raised
            // while it was not yet waiting.
            FWake.wait(lock, [&] { return FStop || FRun != seenRun; });
            if (FStop) {
                return;
            }
            seenRun = FRun;
            FSlackNs = ThisThreadTimerSlackNs();
        }
        int32_t num = 0;
        while (TakeNumber(num)) {
            uint32_t total = 0;
            // Unsigned addition wraps instead of overflowing; for 100 the loop pauses 100 times
            // and gives 5050.
            for (int64_t i = 1; i <= num; ++i) {
                total += static_cast<uint32_t>(i);
                std::this_thread::sleep_for(std::chrono::milliseconds(kBatchPauseMs));
            }
            Report(AWorker, num, static_cast<int32_t>(total));
        }
    }
}

bool TPeerWindow::TakeNumber(int32_t& ANum) {
    std::lock_guard lock(FTableLock);
    if (FNext >= std::size(kExpectedRun)) {
        return false;
    }
    ANum = kExpectedRun[FNext++].Num;
    return true;
}

void TPeerWindow::Report(int AWorker, int32_t ANum, int32_t ATotal) {
    // Held to the end so that lines and counts stay in step: the third line is followed by a count
    // of 3 before a fourth line can appear.
    std::lock_guard lock(FProgressLock);
    const QString line = QString("线程%1:%2累加和为:%3").arg(AWorker).arg(ANum).arg(ATotal);
    OnUIThread([&] { memMsg->appendPlainText(line); });
    ++FDone;
    const QString progress =
        QString("共%1个任务,已完成:%2").arg(std::size(kExpectedRun)).arg(FDone);
    OnUIThread([&] {
        lblInfo->setText(progress);
        lblInfo->adjustSize();
    });
    if (FDone == static_cast<int>(std::size(kExpectedRun))) {
        OnUIThread([&] {
            memMsg->appendPlainText("已计算完成");
            btnWork->setEnabled(true);
        });
    }
}

void TPeerWindow::OnUIThread(const std::function<void()>& AProc) {
    // Would deadlock if called on the UI thread itself. Callers may capture locals by reference,
    // as AProc has run by the return.
    QMetaObject::invokeMethod(this, AProc, Qt::BlockingQueuedConnection);
}

}  // namespace zam
