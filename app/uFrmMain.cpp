#include "app/uFrmMain.h"

#include <cassert>
#include <exception>
#include <mutex>
#include <stdexcept>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/uAppIcon.h"
#include "app/uApplication.h"
#include "platform/uMonitor.h"
#include "platform/uPairGuard.h"
#include "platform/uResourceError.h"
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

// What could not be created, for which worker, and the system's reason.
std::string CreationErrorText(const TResourceError& AError, const std::string& AWorker) {
    const QString worker = ToQString(AWorker);
    const QString reason = QString::fromLocal8Bit(AError.code().message());
    const char* const text =
        AError.Kind() == TResourceKind::Thread
            ? QT_TRANSLATE_NOOP("zam::TFrmMain", "Could not create the thread of worker %1: %2")
            : QT_TRANSLATE_NOOP("zam::TFrmMain", "Could not create the event of worker %1: %2");
    return TFrmMain::tr(text).arg(worker, reason).toStdString();
}

}  // namespace

TFrmMain::TFrmMain(QWidget* AParent)
    : QWidget(AParent),
      memMsg(new QPlainTextEdit(this)),
      edtNum(new QLineEdit(this)),
      btnWork(new QPushButton(this)),
      lblInfo(new QLabel(this)),
      FAnnouncer(*this) {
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

    // A control with a visible caption is named by it: the button by "btnWork", the label by
    // the progress it shows. Only the log and the edit box, which have none, get a name.
    lblInfo->setObjectName("lblInfo");
    lblInfo->setAccessibleDescription(tr("Progress"));
    lblInfo->move(30, 77);
    SetProgressCaption("000");

    memMsg->setObjectName("memMsg");
    memMsg->setAccessibleName(tr("Message log"));
    memMsg->setGeometry(16, 105, 297, 345);
    memMsg->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    memMsg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memMsg->setTabChangesFocus(true);
    memMsg->setPlainText("memMsg");

    edtNum->setObjectName("edtNum");
    edtNum->setAccessibleName(tr("Number"));
    edtNum->setGeometry(32, 40, 121, 21);
    edtNum->setText("100");

    btnWork->setObjectName("btnWork");
    btnWork->setAccessibleDescription(tr("Runs the twelve counting tasks"));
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

    // The window carries the program's icon itself. Qt sends a window's icon to the window
    // system as it makes the native window, from the application's icon if one is set by then,
    // and again as it applies the widget's own; on X the five sizes are 272 KiB of
    // _NET_WM_ICON. With only its own icon, the window sends them once, before it is shown.
    setWindowIcon(AppIcon());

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
    const QString line = ToQString(AMsg);
    memMsg->appendPlainText(line);
    FAnnouncer.Announce(line);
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

void TFrmMain::keyPressEvent(QKeyEvent* AEvent) {
    const bool enter = AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter;
    if (enter && focusWidget() == btnWork && btnWork->isEnabled()) {
        btnWork->click();
        return;
    }
    QWidget::keyPressEvent(AEvent);
}

void TFrmMain::FormCreate([[maybe_unused]] QObject* Sender) {
    FCountThreadList = std::make_unique<TCountThreadList>();
    for (int i = 1; i <= kWorkerCount; ++i) {
        const std::string name = "线程" + std::to_string(i);
        std::unique_ptr<TCountThread> worker;
        try {
            worker = MakeUniqueThread<TCountThread>(false);
        } catch (const TResourceError& error) {
            // The platform knows what it could not create; only the window knows for whom.
            throw std::runtime_error(CreationErrorText(error, name));
        }
        FCountThreadList->Add(worker.get());
        TCountThread* added = worker.release();
        added->OnStatusMsg = [this](const std::string& AMsg) { OnThreadMsg(AMsg); };
        added->OnGetNum = [this](TCountThread& Sender) { return OnGetNum(Sender); };
        added->OnCounted = [this](TCountThread& Sender) { OnCounted(Sender); };
        added->ThreadName = name;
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
        throw std::runtime_error(
            tr("No work can start: the workers or the task table are missing.").toStdString());
    }
    // Made before the button is disabled: nothing from here on may fail and leave the window
    // in a run that never started.
    if (!FTaskbarProgress) {
        FTaskbarProgress = std::make_unique<TTaskbarProgress>(winId(), kDesktopFileName);
    }
    // Disabling the focused button would move the focus on to the log, where the keys of a
    // user who goes on pressing Space would type into the results. The window takes it.
    if (focusWidget() == btnWork) {
        setFocus(Qt::OtherFocusReason);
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
    ShowProgress(ProgressText());
    FTaskbarProgress->Show(FWorkedCount, FBuffMaxIndex + 1);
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
    const int32_t done = FWorkedCount;
    const int32_t total = FBuffMaxIndex + 1;
    TThread::Synchronize([this, &s, done, total] {
        ShowProgress(s);
        FTaskbarProgress->Show(done, total);
    });
    if (FWorkedCount >= FBuffMaxIndex + 1) {
        TThread::Synchronize([this] {
            AddMsg("已计算完成");
            btnWork->setEnabled(true);
            FTaskbarProgress->Finish();
            RestoreFocusAfterRun();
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

void TFrmMain::ShowProgress(const std::string& AProgress) {
    SetProgressCaption(AProgress);
    FAnnouncer.Announce(ToQString(AProgress));
}

void TFrmMain::RestoreFocusAfterRun() {
    // A user who has clicked or tabbed into the log or the edit box during the run keeps it.
    QWidget* focused = focusWidget();
    if (focused == nullptr || focused == this) {
        btnWork->setFocus(Qt::OtherFocusReason);
    }
}

std::string TFrmMain::ProgressText() const {
    return "共" + std::to_string(FBuffMaxIndex + 1) +
           "个任务,已完成:" + std::to_string(FWorkedCount);
}

void TFrmMain::ShowException(const std::exception& AError) {
    // A box over the window shares its icon; one shown before the window (a failed start-up)
    // is given it.
    QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(),
                    QString::fromUtf8(AError.what()), QMessageBox::Ok,
                    isVisible() ? this : nullptr);
    box.setWindowIcon(windowIcon());
    box.exec();
}

}  // namespace zam
