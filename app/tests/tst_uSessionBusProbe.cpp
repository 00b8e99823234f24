/*
 * Runs the probe functions against live endpoints that initTestCase creates once for the whole
 * run: a private dbus-daemon, whose printed address is read back, and two listening sockets that
 * accept nothing. The data functions build their addresses from these, so they rely on that set-up
 * having succeeded. Elapsed time is checked as well as the answer, since a probe that returns the
 * right value too late would still hold up its caller. Two tests rewrite DBUS_SESSION_BUS_ADDRESS
 * for the whole process, which works because Qt Test runs the functions one after another.
 */
#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "app/uSessionBusProbe.h"
#include "testing/qt/uQtTestCase.h"
#include "testing/uTestSupport.h"

using namespace zam;
using namespace std::chrono_literals;

// Lets the enum travel through the QVariant columns of the data tables; the macro has to stand
// outside any namespace.
Q_DECLARE_METATYPE(zam::TBusAnswer)

namespace {

// A unix socket that takes connections into its queue and never reads them, as a stopped
// bus daemon does; bound to APath, or to an abstract name when AAbstract.
class TSilentSocket {
public:
    TSilentSocket(const QByteArray& AName, bool AAbstract)
        : FFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // An abstract name starts with a NUL byte. The zeroed address already holds it at index 0,
        // so the name is copied from index 1.
        const std::size_t offset = AAbstract ? 1 : 0;
        std::memcpy(address.sun_path + offset, AName.constData(), AName.size());
        // For an abstract socket every byte within the length belongs to the name, so passing the
        // size of the whole structure would bind a different name, padded with NULs. With the path
        // starting at offset 2, a 20-byte abstract name gives 2 + 1 + 20 = 23.
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + AName.size());
        // The kernel completes connections into the backlog without an accept, so a client
        // connects at once and then waits for a reply that never comes. Failure is only recorded
        // here; initTestCase checks it.
        Listening = bind(FFd, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                    listen(FFd, 8) == 0;
    }

    // A copy would close the same descriptor a second time.
    TSilentSocket(const TSilentSocket&) = delete;
    TSilentSocket& operator=(const TSilentSocket&) = delete;
    TSilentSocket(TSilentSocket&&) = delete;
    TSilentSocket& operator=(TSilentSocket&&) = delete;

    ~TSilentSocket() { close(FFd); }

    bool Listening = false;

private:
    int FFd;
};

}  // namespace

// The probe that keeps the launcher entry from connecting to a bus that never answers,
// against a real bus daemon, silent sockets and addresses nobody listens on.
class tst_SessionBusProbe : public TQtTestCase {
    Q_OBJECT

private slots:

    void initTestCase() {
        QVERIFY(FDir.isValid());
        // Without forking, the daemon stays the direct child of FDaemon, so terminate() reaches
        // it. It prints its address on descriptor 1, which QProcess reads.
        FDaemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        QVERIFY(FDaemon.waitForStarted(kPatienceMs));
        QVERIFY(FDaemon.waitForReadyRead(kPatienceMs));
        // The line's newline has to go, because the address is later joined to others with ";".
        FDaemonAddress = FDaemon.readLine().trimmed();
        QVERIFY(FDaemonAddress.startsWith("unix:"));
        FPathSocket = std::make_unique<TSilentSocket>(SilentPath(), false);
        // Abstract names have no folder to keep them apart, so the unique temporary path serves as
        // the name's beginning.
        FAbstractSocket = std::make_unique<TSilentSocket>(SilentPath() + "-abstract", true);
        QVERIFY(FPathSocket->Listening && FAbstractSocket->Listening);
    }

    void cleanupTestCase() {
        FDaemon.terminate();
        FDaemon.waitForFinished(kPatienceMs);
    }

    void answers_data() {
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<TBusAnswer>("expected");
        const QByteArray silent = "unix:path=" + SilentPath();
        const QByteArray nobody = "unix:path=" + FDir.path().toUtf8() + "/nobody";
        QTest::newRow("a bus daemon") << FDaemonAddress << TBusAnswer::Answered;
        QTest::newRow("a silent socket") << silent << TBusAnswer::Silent;
        // The guid after the comma must not become part of the socket's name.
        QTest::newRow("a silent abstract socket")
            << "unix:abstract=" + SilentPath() + "-abstract,guid=0123" << TBusAnswer::Silent;
        // Bus addresses may escape bytes as %XX. Left undecoded, "%2f" would name no existing
        // socket and the row would give Unreachable.
        QTest::newRow("an escaped path")
            << "unix:path=" + SilentPath().replace("/", "%2f") << TBusAnswer::Silent;
        QTest::newRow("no socket") << nobody << TBusAnswer::Unreachable;
        QTest::newRow("no address") << QByteArray() << TBusAnswer::Unreachable;
        QTest::newRow("another transport")
            << QByteArray("tcp:host=localhost,port=1") << TBusAnswer::Unknown;
        // The first entry that takes the connection is the bus.
        QTest::newRow("a daemon after nobody")
            << nobody + ";" + FDaemonAddress << TBusAnswer::Answered;
        QTest::newRow("silent before a daemon")
            << silent + ";" + FDaemonAddress << TBusAnswer::Silent;
    }

    void answers() {
        QFETCH(QByteArray, address);
        QFETCH(TBusAnswer, expected);
        QElapsedTimer timer;
        timer.start();
        const TBusAnswer answer = ProbeBus(address.toStdString(), 300ms, -1);
        const qint64 elapsed = timer.elapsed();
        QCOMPARE(answer, expected);
        // Nothing waits past the time allowed (much more than it for a loaded machine).
        QVERIFY2(elapsed < 300 + 5000, qPrintable(QString::number(elapsed)));
        // Silent may be concluded only once the 300 ms are used up; the 10 ms below that allow for
        // timer rounding.
        if (expected == TBusAnswer::Silent) {
            QVERIFY2(elapsed >= 290, qPrintable(QString::number(elapsed)));
        }
    }

    // With 600 s allowed, only the byte in the pipe can end the probe within kPatienceMs.
    void aCancelEndsTheWait() {
        int cancel[2];
        QCOMPARE(pipe(cancel), 0);
        const QByteArray address = "unix:path=" + SilentPath();
        // Starts as a value the test does not expect, so a probe that stored nothing would fail
        // it.
        TBusAnswer answer = TBusAnswer::Answered;
        QElapsedTimer timer;
        timer.start();
        std::thread probe([&] { answer = ProbeBus(address.toStdString(), 600s, cancel[0]); });
        // The pipe keeps the byte, so it does not matter whether the probe is already waiting when
        // it is written.
        QCOMPARE(write(cancel[1], "x", 1), 1);
        probe.join();
        QCOMPARE(answer, TBusAnswer::Cancelled);
        QVERIFY2(timer.elapsed() < kPatienceMs, qPrintable(QString::number(timer.elapsed())));
        close(cancel[0]);
        close(cancel[1]);
    }

    void sessionBusAddress() {
        const QByteArray savedAddress = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/x/y");
        QCOMPARE(SessionBusAddress(), std::string("unix:path=/x/y"));
        // Without the variable, the runtime folder's socket, and only a socket.
        qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        // The space in the folder's name makes the escaping visible: it must come back as %20.
        QTemporaryDir runtime(FDir.path() + "/run time");
        QVERIFY(runtime.isValid());
        qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        // The runtime folder exists but holds no "bus" yet, so there is no address to give.
        QCOMPARE(SessionBusAddress(), std::string());
        const TSilentSocket bus(runtime.path().toUtf8() + "/bus", false);
        QVERIFY(bus.Listening);
        const std::string address = SessionBusAddress();
        QCOMPARE(QString::fromStdString(address),
                 "unix:path=" + QString(runtime.path()).replace(" ", "%20") + "/bus");
        // Getting Silent rather than Unreachable shows that the probe turns %20 back into a space
        // and reaches the socket.
        QCOMPARE(ProbeBus(address, 100ms, -1), TBusAnswer::Silent);
        qputenv("DBUS_SESSION_BUS_ADDRESS", savedAddress);
        qputenv("XDG_RUNTIME_DIR", savedRuntime);
    }

    void keepOffSilentSessionBus_data() {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QByteArray>("address");
        QTest::addColumn<bool>("replaced");
        const QByteArray silent = "unix:path=" + SilentPath();
        QTest::newRow("xcb, silent") << "xcb" << silent << true;
        QTest::newRow("wayland, silent") << "wayland" << silent << true;
        QTest::newRow("xcb, a daemon") << "xcb" << FDaemonAddress << false;
        QTest::newRow("xcb, nobody") << "xcb" << QByteArray("unix:path=/nonexistent/bus") << false;
        // No accessibility bridge there to wait for the bus.
        QTest::newRow("offscreen, silent") << "offscreen" << silent << false;
    }

    void keepOffSilentSessionBus() {
        QFETCH(QString, platform);
        QFETCH(QByteArray, address);
        QFETCH(bool, replaced);
        const QByteArray saved = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        KeepOffSilentSessionBus(platform.toStdString());
        // The result is read and the variable set back before the checks, because a failing
        // QCOMPARE returns from the function at once.
        const QByteArray now = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        qputenv("DBUS_SESSION_BUS_ADDRESS", saved);
        QCOMPARE(now != address, replaced);
        if (replaced) {
            // Nothing can be reached there, and it is not left to the library to find a bus.
            QCOMPARE(ProbeBus(now.toStdString(), 100ms, -1), TBusAnswer::Unknown);
            QVERIFY(!now.isEmpty());
        }
    }

private:
    QByteArray SilentPath() const { return FDir.path().toUtf8() + "/silent"; }

    // Declared before the sockets and so destroyed after them: the folder is removed once they are
    // closed.
    QTemporaryDir FDir;
    QProcess FDaemon;
    QByteArray FDaemonAddress;
    std::unique_ptr<TSilentSocket> FPathSocket;
    std::unique_ptr<TSilentSocket> FAbstractSocket;
};

QTEST_MAIN(tst_SessionBusProbe)
#include "tst_uSessionBusProbe.moc"
