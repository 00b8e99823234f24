#include <atomic>
#include <memory>
#include <system_error>
#include <thread>

#include <QAccessible>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTimer>
#include <QtGui/private/qguiapplication_p.h>
#include <QtTest>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

#include "app/uAnnouncer.h"
#include "app/uAppIcon.h"
#include "app/uApplication.h"
#include "app/uFrmMain.h"
#include "app/uTaskbarProgress.h"
#include "platform/uFaultInjection.h"
#include "platform/uUIThread.h"
#include "testing/qt/uQtTestCase.h"
#include "testing/qt/uWindowLog.h"
#include "testing/uTestSupport.h"

using namespace zam;

namespace {

// The window's controls, found the way a test driver finds them.
struct TControls {
    explicit TControls(TFrmMain& AWindow)
        : memMsg(AWindow.findChild<QPlainTextEdit*>("memMsg")),
          edtNum(AWindow.findChild<QLineEdit*>("edtNum")),
          btnWork(AWindow.findChild<QPushButton*>("btnWork")),
          lblInfo(AWindow.findChild<QLabel*>("lblInfo")) {}

    QStringList Lines() const { return LogLines(*memMsg); }

    QPlainTextEdit* memMsg;
    QLineEdit* edtNum;
    QPushButton* btnWork;
    QLabel* lblInfo;
};

// Closes the next modal message box that opens and records its text and its buttons' texts.
class TMessageBoxCatcher : public QObject {
public:
    TMessageBoxCatcher() {
        connect(&FTimer, &QTimer::timeout, this, [this] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                Texts << box->text();
                IconSizes << box->windowIcon().availableSizes();
                for (QAbstractButton* button : box->buttons()) {
                    ButtonTexts << button->text();
                }
                box->accept();
            }
        });
        FTimer.start(10);
    }

    QStringList Texts;
    QList<QList<QSize>> IconSizes;
    QStringList ButtonTexts;

private:
    QTimer FTimer;
};

// Types AText key by key into whichever control of AWindow has the focus, as a user would.
void Type(QWindow* AWindow, const char* AText) {
    for (const char* key = AText; *key != '\0'; ++key) {
        QTest::keyClick(AWindow, *key);
    }
}

// Whether the user's language setting, as the C library reads it, asks for Chinese.
bool ChineseExpected() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (!value.isEmpty()) {
            return value.startsWith("zh_CN");
        }
    }
    return false;
}

// The text a user of the test's language should see, of the two given.
QString InLanguage(const char* AEnglish, const char* AChinese) {
    return QString::fromUtf8(ChineseExpected() ? AChinese : AEnglish);
}

// What the platform says when it refuses a thread or an event, in the user's language.
QString SystemRefusal() {
    return QString::fromLocal8Bit(
        std::make_error_code(std::errc::resource_unavailable_try_again).message());
}

// Records, in order, what a screen reader is told of the log and the progress label: every
// text inserted into the log and every new name of the label; and, apart, every notification
// that appears, with its text. Turns the platform's
// accessibility on (as an assistive tool would) for its lifetime; Qt sends no text events
// while it is off.
class TScreenReaderEvents {
public:
    TScreenReaderEvents(QObject* ALog, QObject* ALabel) : FLog(ALog), FLabel(ALabel) {
        FInstance = this;
        FPreviousUpdate = QAccessible::installUpdateHandler(&TScreenReaderEvents::Update);
        FPreviousRoot = QAccessible::installRootObjectHandler([](QObject*) {});
        Platform()->setActive(true);
    }

    TScreenReaderEvents(const TScreenReaderEvents&) = delete;
    TScreenReaderEvents& operator=(const TScreenReaderEvents&) = delete;
    TScreenReaderEvents(TScreenReaderEvents&&) = delete;
    TScreenReaderEvents& operator=(TScreenReaderEvents&&) = delete;

    ~TScreenReaderEvents() {
        Platform()->setActive(false);
        QAccessible::installRootObjectHandler(FPreviousRoot);
        QAccessible::installUpdateHandler(FPreviousUpdate);
        FInstance = nullptr;
    }

    // "insert:" plus the inserted text (paragraph separators as line breaks), or "name:" plus
    // the label's name when it changed.
    QStringList Events;

    // A notification as it appeared: the object and its text then.
    struct TNotification {
        QObject* Object;
        QString Text;
    };

    QList<TNotification> Notifications;

private:
    static QPlatformAccessibility* Platform() {
        return QGuiApplicationPrivate::platformIntegration()->accessibility();
    }

    static void Update(QAccessibleEvent* AEvent) {
        TScreenReaderEvents* self = FInstance;
        if (AEvent->type() == QAccessible::TextInserted && AEvent->object() == self->FLog) {
            QString text = static_cast<QAccessibleTextInsertEvent*>(AEvent)->textInserted();
            text.replace(QChar::ParagraphSeparator, '\n');
            self->Events << "insert:" + text;
        } else if (AEvent->type() == QAccessible::NameChanged && AEvent->object() == self->FLabel) {
            self->Events << "name:" + AEvent->accessibleInterface()->text(QAccessible::Name);
        } else if (AEvent->type() == QAccessible::ObjectShow) {
            QAccessibleInterface* shown = AEvent->accessibleInterface();
            if (shown != nullptr && shown->role() == QAccessible::Notification) {
                self->Notifications.push_back({AEvent->object(), shown->text(QAccessible::Name)});
            }
        }
    }

    static inline TScreenReaderEvents* FInstance = nullptr;
    QObject* FLog;
    QObject* FLabel;
    QAccessible::UpdateHandler FPreviousUpdate;
    QAccessible::RootObjectHandler FPreviousRoot;
};

}  // namespace

// Listens on its own connection to the session bus for the launcher entry's Update signals.
class TLauncherEntryListener : public QObject {
    Q_OBJECT

public:
    TLauncherEntryListener()
        : FBus(QDBusConnection::connectToBus(QDBusConnection::SessionBus, "listener")) {
        FBus.connect("", "", "com.canonical.Unity.LauncherEntry", "Update", this,
                     SLOT(Update(QDBusMessage)));
        // The bus handles a connection's messages in order: once this call has been answered,
        // the subscription above is in place and no signal sent later can be missed.
        FBus.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                 "org.freedesktop.DBus", "GetId"));
    }

    TLauncherEntryListener(const TLauncherEntryListener&) = delete;
    TLauncherEntryListener& operator=(const TLauncherEntryListener&) = delete;
    TLauncherEntryListener(TLauncherEntryListener&&) = delete;
    TLauncherEntryListener& operator=(TLauncherEntryListener&&) = delete;

    ~TLauncherEntryListener() override { QDBusConnection::disconnectFromBus("listener"); }

    // One line per signal: its path, its application URI, then the progress and whether it
    // is visible, each with its D-Bus type, e.g. "... progress=d:0.5 progress-visible=b:true".
    QStringList Updates;

private slots:

    void Update(const QDBusMessage& AMessage) {
        const QList<QVariant> args = AMessage.arguments();
        QString line = AMessage.path() + " " + AMessage.signature();
        if (args.size() == 2) {
            line += " " + args[0].toString();
            const QVariantMap properties = qdbus_cast<QVariantMap>(args[1]);
            for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
                const QVariant& value = it.value();
                const char* type = value.metaType() == QMetaType::fromType<double>() ? "d"
                                   : value.metaType() == QMetaType::fromType<bool>() ? "b"
                                                                                     : "?";
                line += QString(" %1=%2:%3").arg(it.key(), type, value.toString());
            }
        }
        Updates << line;
    }

private:
    QDBusConnection FBus;
};

class tst_TFrmMain : public TQtTestCase {
    Q_OBJECT

public:
    // QTEST_MAIN makes the application object first: the translators and the session bus are
    // set up here, before the first test function, as the program does at start-up.
    tst_TFrmMain() {
        // The program's own start-up path: the catalogs of the user's language.
        InstallTranslators(*QCoreApplication::instance());
        if (qEnvironmentVariable("ZAM_TEST_SESSION_BUS") != "none") {
            StartPrivateSessionBus();
        }
    }

    tst_TFrmMain(const tst_TFrmMain&) = delete;
    tst_TFrmMain& operator=(const tst_TFrmMain&) = delete;
    tst_TFrmMain(tst_TFrmMain&&) = delete;
    tst_TFrmMain& operator=(tst_TFrmMain&&) = delete;

    ~tst_TFrmMain() override {
        if (FBus.state() != QProcess::NotRunning) {
            FBus.terminate();
            FBus.waitForFinished();
        }
    }

private:
    // A session bus of the test's own, for the launcher entry's progress: a dbus-daemon that
    // lives as long as the test, whose address is set before anything connects to a bus.
    void StartPrivateSessionBus() {
        FBus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (FBus.waitForStarted(kPatienceMs) && FBus.waitForReadyRead(kPatienceMs)) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", FBus.readLine().trimmed());
        }
    }

    QProcess FBus;

    // Shows AWindow as the active window, which gets the keyboard; returns whether it is.
    static bool ShowActive(QWidget& AWindow) {
        AWindow.show();
        QApplication::setActiveWindow(&AWindow);
        return QTest::qWaitForWindowActive(&AWindow);
    }

    // Clicks Work and waits until the run has ended; returns whether it did in time.
    static bool RunOnce(TControls& AControls) {
        QTest::mouseClick(AControls.btnWork, Qt::LeftButton);
        return QTest::qWaitFor([&] { return AControls.btnWork->isEnabled(); }, kPatienceMs);
    }

private slots:

    void startsInItsDesignedState() {
        TFrmMain window;
        // It carries the program's icon from the start.
        QCOMPARE(window.windowIcon().availableSizes(), AppIcon().availableSizes());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const TControls c(window);
        QCOMPARE(window.windowTitle(), QString("FrmMain"));
        QCOMPARE(window.size(), QSize(488, 458));
        QCOMPARE(c.Lines(), QStringList{"memMsg"});
        QCOMPARE(c.lblInfo->text(), QString("000"));
        QCOMPARE(c.lblInfo->pos(), QPoint(30, 77));
        QCOMPARE(c.lblInfo->size(), c.lblInfo->sizeHint());
        QCOMPARE(c.edtNum->text(), QString("100"));
        QCOMPARE(c.edtNum->geometry(), QRect(32, 40, 121, 21));
        QCOMPARE(c.btnWork->text(), QString("btnWork"));
        QCOMPARE(c.btnWork->geometry(), QRect(238, 38, 75, 25));
        QVERIFY(c.btnWork->isEnabled());
        QCOMPARE(c.memMsg->geometry(), QRect(16, 105, 297, 345));
        QVERIFY(!c.memMsg->isReadOnly());
        QCOMPARE(c.memMsg->lineWrapMode(), QPlainTextEdit::WidgetWidth);
        QCOMPARE(c.memMsg->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(c.memMsg->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
        QCOMPARE(window.font().pixelSize(), 11);
        // Tab order: log, edit box, button; Tab leaves the log rather than typing a tab.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        c.memMsg->setFocus();
        QTest::keyClick(c.memMsg, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(c.edtNum));
        QTest::keyClick(c.edtNum, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(c.btnWork));
        QCOMPARE(c.Lines(), QStringList{"memMsg"});
    }

    void controlsCanBeReadByAScreenReader() {
        TFrmMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const TControls c(window);
        for (QWidget* control :
             std::initializer_list<QWidget*>{c.memMsg, c.edtNum, c.btnWork, c.lblInfo}) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(control);
            QVERIFY(accessible != nullptr);
            QVERIFY2(!accessible->text(QAccessible::Name).isEmpty(),
                     qPrintable(control->objectName()));
        }
        // A control with a caption is named by it; the others get names in the user's language.
        const auto name = [](QWidget* AControl) {
            return QAccessible::queryAccessibleInterface(AControl)->text(QAccessible::Name);
        };
        const auto description = [](QWidget* AControl) {
            return QAccessible::queryAccessibleInterface(AControl)->text(QAccessible::Description);
        };
        QCOMPARE(name(c.btnWork), QString("btnWork"));
        QCOMPARE(description(c.btnWork),
                 InLanguage("Runs the twelve counting tasks", "运行十二个计数任务"));
        QCOMPARE(name(c.lblInfo), QString("000"));
        QCOMPARE(description(c.lblInfo), InLanguage("Progress", "进度"));
        QCOMPARE(name(c.memMsg), InLanguage("Message log", "消息日志"));
        QCOMPARE(name(c.edtNum), InLanguage("Number", "数值"));
        // The log offers its whole text, the lines added later included.
        window.AddMsg("线程1:100累加和为:5050");
        QAccessibleTextInterface* log =
            QAccessible::queryAccessibleInterface(c.memMsg)->textInterface();
        QVERIFY(log != nullptr);
        const QString logText = log->text(0, log->characterCount());
        QVERIFY2(logText.startsWith("memMsg") && logText.endsWith("线程1:100累加和为:5050"),
                 qPrintable(logText));
    }

    void threadMessageIsInTheLogWhenTheCallReturns() {
        TFrmMain window;
        const TControls c(window);
        std::atomic<bool> returned{false};
        std::thread sender([&] {
            window.OnThreadMsg("来自线程的消息");
            returned.store(true);
            SignalUIThread();
        });
        // Only hand-offs run here, no Qt events: a line that arrived any other way than
        // through the blocking hand-off would be missing.
        WaitRunningHandOffs([&] { return returned.load(); });
        sender.join();
        QCOMPARE(c.Lines(), (QStringList{"memMsg", "来自线程的消息"}));
    }

    void fullRunLogsEveryResultThenCompletes() {
        TFrmMain window;
        window.show();
        TControls c(window);
        // The progress label as it stood when each line reached the log.
        QStringList labelAtLine;
        connect(c.memMsg, &QPlainTextEdit::blockCountChanged, this,
                [&] { labelAtLine << c.lblInfo->text(); });

        QTest::mouseClick(c.btnWork, Qt::LeftButton);
        QVERIFY(!c.btnWork->isEnabled());
        QCOMPARE(c.lblInfo->text(), QString("共12个任务,已完成:0"));
        QCOMPARE(c.lblInfo->size(), c.lblInfo->sizeHint());
        // The button is disabled, so a second click starts nothing.
        QTest::mouseClick(c.btnWork, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return c.btnWork->isEnabled(); }, kPatienceMs));

        const QStringList lines = c.Lines();
        QCOMPARE(lines.size(), 14);
        QCOMPARE(lines.first(), QString("memMsg"));
        QCOMPARE(lines.last(), QString("已计算完成"));
        QCOMPARE(ResultPairs(lines.mid(1, 12)), ExpectedPairs());
        QCOMPARE(c.lblInfo->text(), QString("共12个任务,已完成:12"));
        // Each result line is logged before the label counts it, one by one.
        QCOMPARE(labelAtLine.size(), 13);
        for (int i = 0; i < 12; ++i) {
            QCOMPARE(labelAtLine[i], QString("共12个任务,已完成:%1").arg(i));
        }
        QCOMPARE(labelAtLine[12], QString("共12个任务,已完成:12"));
    }

    void closeIsRefusedDuringARunAndGrantedAfterIt() {
        TFrmMain window;
        window.show();
        const TControls c(window);
        QTest::mouseClick(c.btnWork, Qt::LeftButton);

        QVERIFY(!window.close());
        QVERIFY(window.isVisible());
        QVERIFY(QTest::qWaitFor([&] { return c.Lines().size() > 2; }, kPatienceMs));
        QVERIFY(!window.close());
        QVERIFY(QTest::qWaitFor([&] { return c.btnWork->isEnabled(); }, kPatienceMs));

        const QStringList lines = c.Lines();
        QCOMPARE(lines.count("正在计算，不准退出!"), 2);
        QCOMPARE(ResultPairs(lines), ExpectedPairs());
        QCOMPARE(lines.last(), QString("已计算完成"));
        // Idle: the request is granted at once, and nothing more is logged.
        QVERIFY(window.close());
        QVERIFY(!window.isVisible());
        QCOMPARE(c.Lines(), lines);
    }

    void closeWhileAWorkerWaitsInsideItsHandOffIsRefused() {
        TFrmMain window;
        window.show();
        const TControls c(window);
        QTest::mouseClick(c.btnWork, Qt::LeftButton);

        // Wait without running Qt events or hand-offs until a worker is inside OnCounted,
        // holding the progress lock and blocked on its hand-off to this thread.
        QVERIFY2(WaitUntil([] { return HandOffsPendingForTesting(); }), "no worker reported");
        QCOMPARE(c.Lines().size(), 1);

        QVERIFY(!window.close());
        // The close query ran the waiting worker's hand-offs before refusing.
        const QStringList lines = c.Lines();
        QCOMPARE(lines.size(), 3);
        QVERIFY(ResultPairs({lines[1]}).size() == 1);
        QCOMPARE(lines[2], QString("正在计算，不准退出!"));
        QVERIFY(QTest::qWaitFor([&] { return c.btnWork->isEnabled(); }, kPatienceMs));
        QCOMPARE(ResultPairs(c.Lines()), ExpectedPairs());
    }

    void secondRunGivesTheSameResultsAfterTheFirst() {
        TFrmMain window;
        window.show();
        TControls c(window);
        QVERIFY(RunOnce(c));
        QVERIFY(RunOnce(c));
        const QStringList lines = c.Lines();
        QCOMPARE(lines.size(), 27);
        QCOMPARE(lines[13], QString("已计算完成"));
        QCOMPARE(lines[26], QString("已计算完成"));
        QCOMPARE(ResultPairs(lines.mid(1, 12)), ExpectedPairs());
        QCOMPARE(ResultPairs(lines.mid(14, 12)), ExpectedPairs());
        QCOMPARE(c.lblInfo->text(), QString("共12个任务,已完成:12"));
    }

    void closingRightAfterARunIsClean() {
        auto window = std::make_unique<TFrmMain>();
        window->show();
        TControls c(*window);
        QTest::mouseClick(c.btnWork, Qt::LeftButton);
        // Close on the very first turn of the loop after the button is enabled again, while
        // the workers may still be making their last, refused requests.
        QVERIFY(QTest::qWaitFor([&] { return c.btnWork->isEnabled(); }, kPatienceMs));
        QVERIFY(window->close());
        window.reset();
    }

    void failedStartUpIsReportedAndTheWindowStillCloses_data() {
        QTest::addColumn<TResourceKind>("kind");
        QTest::addColumn<int>("skip");
        QTest::addColumn<QString>("expected");
        QTest::newRow("thread of worker 1")
            << TResourceKind::Thread << 0
            << InLanguage("Could not create the thread of worker 线程1: ",
                          "无法创建工作线程 线程1：");
        QTest::newRow("event of worker 2")
            << TResourceKind::Event << 1
            << InLanguage("Could not create the event of worker 线程2: ",
                          "无法创建工作线程 线程2 的事件：");
    }

    void failedStartUpIsReportedAndTheWindowStillCloses() {
        QFETCH(TResourceKind, kind);
        QFETCH(int, skip);
        QFETCH(QString, expected);
        TMessageBoxCatcher boxes;
        FailNextCreationsForTesting(kind, 1, skip);
        TFrmMain window;
        FailNextCreationsForTesting(kind, 0);
        window.show();
        const TControls c(window);
        // What failed, for which worker, then the system's own words.
        QCOMPARE(boxes.Texts, QStringList{expected + SystemRefusal()});
        // Qt's own texts follow the language too.
        QCOMPARE(boxes.ButtonTexts, QStringList{InLanguage("OK", "确定")});
        // The design's texts do not.
        QCOMPARE(c.Lines(), QStringList{"memMsg"});
        QCOMPARE(c.btnWork->text(), QString("btnWork"));

        // Work cannot run without a pool and a table: it says so and stays available.
        QTest::mouseClick(c.btnWork, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return boxes.Texts.size() == 2; }, kPatienceMs));
        QCOMPARE(boxes.Texts[1],
                 InLanguage("No work can start: the workers or the task table are missing.",
                            "无法开始工作：缺少工作线程或任务表。"));
        // The box shown before the window and the one over it both carry the program's icon.
        const QList<QSize> iconSizes = AppIcon().availableSizes();
        QCOMPARE(boxes.IconSizes, (QList<QList<QSize>>{iconSizes, iconSizes}));
        QVERIFY(c.btnWork->isEnabled());
        QVERIFY(window.close());
    }

    void keyboardRunsTheWorkAndKeepsTheLogClear() {
        TFrmMain window;
        QVERIFY(ShowActive(window));
        TControls c(window);
        QWindow* handle = window.windowHandle();
        // Return in the edit box is no press of the button.
        c.edtNum->setFocus();
        QTest::keyClick(handle, Qt::Key_Return);
        QVERIFY(c.btnWork->isEnabled());
        // From the log, Tab Tab reaches the button.
        c.memMsg->setFocus();
        QTest::keyClick(handle, Qt::Key_Tab);
        QTest::keyClick(handle, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(c.btnWork));

        // Space, Space again after the run, Return, keypad Enter: each starts a run.
        const struct {
            const char* name;
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
        } presses[] = {{"Space", Qt::Key_Space, Qt::NoModifier},
                       {"Space again", Qt::Key_Space, Qt::NoModifier},
                       {"Return", Qt::Key_Return, Qt::NoModifier},
                       {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier}};

        int linesBefore = 1;
        for (const auto& press : presses) {
            QTest::keyClick(handle, press.key, press.modifiers);
            QVERIFY2(!c.btnWork->isEnabled(), press.name);
            QCOMPARE(c.lblInfo->text(), QString("共12个任务,已完成:0"));
            QVERIFY2(QApplication::focusWidget() == &window, press.name);
            // A user who goes on typing while the results arrive changes nothing.
            QVERIFY(QTest::qWaitFor([&] { return c.Lines().size() > linesBefore; }, kPatienceMs));
            Type(handle, "136 ");
            QTest::keyClick(handle, Qt::Key_Return);
            QTest::keyClick(handle, Qt::Key_Enter, Qt::KeypadModifier);
            QVERIFY(QTest::qWaitFor([&] { return c.btnWork->isEnabled(); }, kPatienceMs));
            // The button has the focus again, so the next key runs again.
            QVERIFY2(QApplication::focusWidget() == c.btnWork, press.name);
            const QStringList lines = c.Lines().mid(linesBefore);
            QCOMPARE(lines.size(), 13);
            QCOMPARE(ResultPairs(lines.mid(0, 12)), ExpectedPairs());
            QCOMPARE(lines.last(), QString("已计算完成"));
            linesBefore += 13;
        }
        QCOMPARE(c.Lines().first(), QString("memMsg"));
    }

    void logStaysEditableAndKeepsTheFocusItWasGivenDuringARun() {
        TFrmMain window;
        QVERIFY(ShowActive(window));
        TControls c(window);
        QWindow* handle = window.windowHandle();
        QTest::mouseClick(c.btnWork, Qt::LeftButton);
        QVERIFY(!c.btnWork->isEnabled());
        // The user clicks into the log and types at its end.
        QTest::mouseClick(c.memMsg->viewport(), Qt::LeftButton);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(c.memMsg));
        QTest::keyClick(handle, Qt::Key_End, Qt::ControlModifier);
        Type(handle, " note");
        QVERIFY(QTest::qWaitFor([&] { return c.btnWork->isEnabled(); }, kPatienceMs));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(c.memMsg));
        QVERIFY2(c.memMsg->toPlainText().contains(" note"), qPrintable(c.memMsg->toPlainText()));
        QCOMPARE(ResultPairs(c.Lines()), ExpectedPairs());
        QCOMPARE(c.Lines().last(), QString("已计算完成"));
    }

    void screenReaderIsToldOfEveryResultProgressAndCompletion() {
        TFrmMain window;
        window.show();
        TControls c(window);
        const TScreenReaderEvents reader(c.memMsg, c.lblInfo);
        QTest::mouseClick(c.btnWork, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return c.btnWork->isEnabled(); }, kPatienceMs));

        // The progress for none done, then each result line before the progress counting
        // it, then the completion, and nothing else.
        const QStringList& events = reader.Events;
        QCOMPARE(events.size(), 1 + 2 * 12 + 1);
        QCOMPARE(events.first(), QString("name:共12个任务,已完成:0"));
        QStringList lines;
        for (int i = 0; i < 12; ++i) {
            const QString& inserted = events[1 + 2 * i];
            QVERIFY2(inserted.startsWith("insert:\n"), qPrintable(inserted));
            lines << inserted.mid(QString("insert:\n").size());
            QCOMPARE(events[2 + 2 * i], QString("name:共12个任务,已完成:%1").arg(i + 1));
        }
        QCOMPARE(ResultPairs(lines), ExpectedPairs());
        QCOMPARE(events.last(), QString("insert:\n已计算完成"));
        // The focus did not have to move for any of it.
        QCOMPARE(c.Lines().mid(1, 12), lines);
    }

    void screenReaderHearsEveryTextOfARunAsANotificationOfItsOwn() {
        TFrmMain window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        TControls c(window);
        // Without assistive technology a run makes no notification.
        QVERIFY(RunOnce(c));
        QVERIFY(window.findChildren<TAnnouncement*>().isEmpty());

        const TScreenReaderEvents reader(c.memMsg, c.lblInfo);
        const qsizetype firstLine = c.Lines().size();
        QTest::mouseClick(c.btnWork, Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return c.Lines().size() > firstLine + 1; }, kPatienceMs));
        QVERIFY(!window.close());
        QVERIFY(QTest::qWaitFor([&] { return c.btnWork->isEnabled(); }, kPatienceMs));

        // The progress for none done, then each new line of the log, a result followed by
        // the progress counting it, the refusal where the log has it, the completion last.
        const QStringList lines = c.Lines().mid(firstLine);
        QCOMPARE(lines.count("正在计算，不准退出!"), 1);
        QStringList expected{"共12个任务,已完成:0"};
        int done = 0;
        for (const QString& line : lines) {
            expected << line;
            if (line.contains("累加和为:")) {
                expected << QString("共12个任务,已完成:%1").arg(++done);
            }
        }
        QCOMPARE(done, 12);
        QStringList told;
        for (const auto& notification : reader.Notifications) {
            told << notification.Text;
        }
        QCOMPARE(told, expected);
        // Each text on an object of its own, a notification that keeps it while the ring
        // goes round: the last result and the completion are never one object, of which a
        // screen reader would read only the newer text.
        const QList<TAnnouncement*> ring = window.findChildren<TAnnouncement*>();
        QCOMPARE(ring.size(), std::min<qsizetype>(told.size(), TAnnouncer::kRingSize));
        for (qsizetype i = 0; i < reader.Notifications.size(); ++i) {
            for (qsizetype j = std::max<qsizetype>(0, i - TAnnouncer::kRingSize + 1); j < i; ++j) {
                QVERIFY2(reader.Notifications[i].Object != reader.Notifications[j].Object,
                         qPrintable(QString("notifications %1 and %2").arg(j).arg(i)));
            }
        }
        // None of it took the focus or made the log read-only.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(c.btnWork));
        QVERIFY(!c.memMsg->isReadOnly());
    }

    void launcherEntryFollowsTheRun() {
        // Run with a private session bus, and once more with none ("none").
        const bool busExpected = qEnvironmentVariable("ZAM_TEST_SESSION_BUS") != "none";
        QCOMPARE(QDBusConnection::sessionBus().isConnected(), busExpected);
        if (!busExpected) {
            QTest::failOnWarning(QRegularExpression(".*"));
        }
        std::unique_ptr<TLauncherEntryListener> listener;
        if (busExpected) {
            listener = std::make_unique<TLauncherEntryListener>();
        }
        TMessageBoxCatcher boxes;
        {
            TFrmMain window;
            window.show();
            TControls c(window);
            QVERIFY(RunOnce(c));
            QCOMPARE(ResultPairs(c.Lines()), ExpectedPairs());
        }
        // A progress still shown when its owner goes is taken away.
        {
            TTaskbarProgress progress(0, kDesktopFileName);
            progress.Show(3, 12);
        }
        QVERIFY(boxes.Texts.isEmpty());
        if (!busExpected) {
            return;
        }

        const QString entry =
            "/com/canonical/unity/launcherentry/io_github_zamlist_ZamList sa{sv} "
            "application://io.github.zamlist.ZamList.desktop";
        QStringList expected;
        // The end of a run is one update: progress 1, hidden.
        for (int k = 0; k < 12; ++k) {
            expected << entry + QString(" progress=d:%1 progress-visible=b:true")
                                    .arg(QVariant(static_cast<double>(k) / 12).toString());
        }
        expected << entry + " progress=d:1 progress-visible=b:false";
        expected << entry + " progress=d:0.25 progress-visible=b:true";
        expected << entry + " progress=d:1 progress-visible=b:false";
        QVERIFY(QTest::qWaitFor([&] { return listener->Updates.size() >= expected.size(); },
                                kPatienceMs));
        QCOMPARE(listener->Updates, expected);
    }
};

QTEST_MAIN(tst_TFrmMain)
#include "tst_uFrmMain.moc"
