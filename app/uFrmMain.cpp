#include "app/uFrmMain.h"

#include <cassert>
#include <exception>
#include <mutex>
#include <stdexcept>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/uMonitor.h"
#include "platform/uPairGuard.h"
#include "platform/uUIThread.h"

namespace zam {

namespace {

constexpr int kWorkerCount = 3;
constexpr int32_t kTasks[] = {100, 136, 306, 156, 152, 106, 306, 156, 655, 53, 99, 157};

QString ToQString(const std::string& AText) {
    return QString::fromUtf8(AText.data(), static_cast<qsizetype>(AText.size()));
}

using TTableGuard = TPairGuard<TNumList>;
using TWorkGuard = TPairGuard<TFrmMain>;

}  // namespace

TFrmMain::TFrmMain(QWidget* AParent)
    : QWidget(AParent),
      memMsg(new QPlainTextEdit(this)),
      edtNum(new QLineEdit(this)),
      btnWork(new QPushButton(this)),
      lblInfo(new QLabel(this)) {
    setObjectName("FrmMain");
    setWindowTitle("FrmMain");
    // The design is for Tahoma at 11 pixels; where it is missing the system sans font
    // stands in.
    QFont font("Tahoma");
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    setFont(font);
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    resize(488, 458);

    lblInfo->setObjectName("lblInfo");
    // No fixed accessible name: a screen reader reads the caption, which is the progress.
    lblInfo->setAccessibleDescription("Progress");
    lblInfo->move(30, 77);
    SetProgressCaption("000");

    memMsg->setObjectName("memMsg");
    memMsg->setAccessibleName("Message log");
    memMsg->setGeometry(16, 105, 297, 345);
    memMsg->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memMsg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memMsg->setTabChangesFocus(true);
    memMsg->setPlainText("memMsg");

    edtNum->setObjectName("edtNum");
    edtNum->setAccessibleName("Number");
    edtNum->setGeometry(32, 40, 121, 21);
    edtNum->setText("100");

    btnWork->setObjectName("btnWork");
    btnWork->setAccessibleName("Work");
    btnWork->setGeometry(238, 38, 75, 25);
    btnWork->setText("btnWork");
    connect(btnWork, &QPushButton::clicked, this, [this] {
        try {
            btnWorkClick(btnWork);
        } catch (const std::exception& error) {
            ShowException(error);
        }
    });

    setTabOrder(memMsg, edtNum);
    setTabOrder(edtNum, btnWork);

    try {
        FormCreate(this);
    } catch (const std::exception& error) {
        ShowException(error);
    }
}

TFrmMain::~TFrmMain() {
    try {
        FormDestroy(this);
    } catch (const std::exception& error) {
        ShowException(error);
    }
}

void TFrmMain::AddMsg(const std::string& AMsg) {
    assert(IsUIThread() && "AddMsg runs on the UI thread only");
    memMsg->appendPlainText(ToQString(AMsg));
}

void TFrmMain::OnThreadMsg(const std::string& AMsg) {
    TThread::Synchronize([this, AMsg] { AddMsg(AMsg); });
}

void TFrmMain::closeEvent(QCloseEvent* AEvent) {
    bool canClose = true;
    try {
        FormCloseQuery(this, canClose);
    } catch (const std::exception& error) {
        canClose = false;
        ShowException(error);
    }
    if (canClose) {
        AEvent->accept();
    } else {
        AEvent->ignore();
    }
}

void TFrmMain::FormCreate([[maybe_unused]] QObject* Sender) {
    FCountThreadList = std::make_unique<TCountThreadList>();
    for (int i = 1; i <= kWorkerCount; ++i) {
        auto worker = std::make_unique<TCountThread>(false);
        FCountThreadList->Add(worker.get());
        TCountThread* added = worker.release();
        added->OnStatusMsg = [this](const std::string& AMsg) { OnThreadMsg(AMsg); };
        added->OnGetNum = [this](TCountThread& Sender) { return OnGetNum(Sender); };
        added->OnCounted = [this](TCountThread& Sender) { OnCounted(Sender); };
        added->ThreadName = "线程" + std::to_string(i);
    }
    FNumList = std::make_unique<TNumList>();
    for (const int32_t number : kTasks) {
        FNumList->Add(number);
    }
}

void TFrmMain::btnWorkClick([[maybe_unused]] QObject* Sender) {
    // A window whose start-up failed has no complete pool or table; a run there could never
    // finish and would keep the window from closing.
    if (!FNumList || FNumList->Count() == 0 || !FCountThreadList ||
        FCountThreadList->Count() == 0) {
        throw std::runtime_error("No work can start: the workers or the task table are missing.");
    }
    btnWork->setEnabled(false);
    // No worker reports while the button is enabled, so the count needs no lock here. A
    // worker of the last run may still be making its last, refused request for a number,
    // which is why the run's indices are reset under the table's lock.
    FWorkedCount = 0;
    {
        const TTableGuard table(*FNumList, &TNumList::Lock, &TNumList::Unlock);
        FBuffIndex = 0;
        FBuffMaxIndex = FNumList->Count() - 1;
    }
    SetProgressCaption(ProgressText());
    for (TCountThread* worker : *FCountThreadList) {
        worker->StartThread();
    }
}

bool TFrmMain::OnGetNum(TCountThread& Sender) {
    const TTableGuard table(*FNumList, &TNumList::Lock, &TNumList::Unlock);
    if (FBuffIndex > FBuffMaxIndex) {
        return false;
    }
    Sender.Num = FNumList->Items(FBuffIndex);
    ++FBuffIndex;
    return true;
}

void TFrmMain::OnCounted(TCountThread& Sender) {
    // Held across the three hand-offs, so that one task's result line, progress text and
    // end-of-run message are never interleaved with another task's.
    const TWorkGuard work(*this, &TFrmMain::LockWork, &TFrmMain::UnlockWork);
    // Both closures below read s by reference; each hand-off returns only after its closure
    // has run, so s outlives them.
    std::string s = Sender.ThreadName + ":" + std::to_string(Sender.Num) +
                    "累加和为:" + std::to_string(Sender.Total);
    OnThreadMsg(s);
    ++FWorkedCount;
    s = ProgressText();
    TThread::Synchronize([this, &s] { SetProgressCaption(s); });
    if (FWorkedCount >= FBuffMaxIndex + 1) {
        TThread::Synchronize([this] {
            AddMsg("已计算完成");
            btnWork->setEnabled(true);
        });
    }
}

void TFrmMain::FormCloseQuery([[maybe_unused]] QObject* Sender, bool& CanClose) {
    // Not LockWork: a worker may hold the progress lock while it waits for this thread to
    // run its hand-off. Entering while running hand-offs lets that worker finish and leave.
    EnterMonitorRunningHandOffs(ProgressLock());
    const TMonitorGuard work(ProgressLock(), std::adopt_lock);
    CanClose = btnWork->isEnabled();
    if (!CanClose) {
        AddMsg("正在计算，不准退出!");
    }
}

void TFrmMain::FormDestroy([[maybe_unused]] QObject* Sender) {
    // The pool goes first: after its last report each worker asks for a number once more,
    // and that request may still be under way now, so the table must outlive the workers.
    // Freeing a worker joins it while running hand-offs, so a worker inside one can finish.
    FCountThreadList.reset();
    FNumList.reset();
}

void TFrmMain::LockWork() { TMonitor::Enter(ProgressLock()); }

void TFrmMain::UnlockWork() { TMonitor::Exit(ProgressLock()); }

void TFrmMain::SetProgressCaption(const std::string& ACaption) {
    lblInfo->setText(ToQString(ACaption));
    // The label sizes itself to its caption.
    lblInfo->adjustSize();
}

std::string TFrmMain::ProgressText() const {
    return "共" + std::to_string(FBuffMaxIndex + 1) +
           "个任务,已完成:" + std::to_string(FWorkedCount);
}

void TFrmMain::ShowException(const std::exception& AError) {
    QMessageBox::critical(isVisible() ? this : nullptr, QCoreApplication::applicationName(),
                          QString::fromUtf8(AError.what()));
}

}  // namespace zam
