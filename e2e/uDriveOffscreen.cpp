// Preloaded into the program by the end-to-end test of the session bus, where the program
// runs on the offscreen platform, which no input reaches from outside. It reads commands, one
// a line, from the descriptor ZAM_DRIVE_IN and answers each on ZAM_DRIVE_OUT, all on the UI
// thread, from its message loop:
//   (at start)  "ready" once the loop runs with the window shown
//   "click"     clicks btnWork as a mouse does; "clicked" once the click has returned
//   "ping"      "pong": the loop is free to answer
//   "idle"      "idle" once btnWork is enabled again (the run has ended)
//   "close"     asks every window to close; the program ends once the window goes
// The test times the answers. Test-only: never part of the program.

#include <cstdlib>
#include <memory>
#include <unistd.h>

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

namespace {

int Descriptor(const char* AName) {
    const char* value = std::getenv(AName);  // NOLINT(concurrency-mt-unsafe): UI thread only
    return value != nullptr ? std::atoi(value) : -1;
}

void Answer(const char* AText) {
    const QByteArray line = QByteArray(AText) + "\n";
    [[maybe_unused]] const ssize_t written =
        write(Descriptor("ZAM_DRIVE_OUT"), line.data(), static_cast<size_t>(line.size()));
}

QPushButton* Button() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (auto* button = window->findChild<QPushButton*>("btnWork")) {
            return button;
        }
    }
    return nullptr;
}

void Run(const QByteArray& ACommand) {
    QPushButton* button = Button();
    if (ACommand == "click" && button != nullptr) {
        button->click();
        Answer("clicked");
    } else if (ACommand == "ping") {
        Answer("pong");
    } else if (ACommand == "idle" && button != nullptr) {
        auto* poll = new QTimer(qApp);
        QObject::connect(poll, &QTimer::timeout, poll, [poll] {
            QPushButton* polled = Button();
            if (polled != nullptr && polled->isEnabled()) {
                Answer("idle");
                poll->deleteLater();
            }
        });
        poll->start(10);
    } else if (ACommand == "close") {
        QApplication::closeAllWindows();
    } else {
        Answer("unknown");
    }
}

void Start() {
    const int in = Descriptor("ZAM_DRIVE_IN");
    if (in < 0) {
        return;
    }
    // Runs once the message loop does, after the window has been shown.
    QTimer::singleShot(0, qApp, [in] {
        auto* notifier = new QSocketNotifier(in, QSocketNotifier::Read, qApp);
        // Freed with the connection, when the application object deletes the notifier.
        auto pending = std::make_shared<QByteArray>();
        QObject::connect(notifier, &QSocketNotifier::activated, qApp, [in, notifier, pending] {
            char buffer[256];
            const ssize_t size = read(in, buffer, sizeof buffer);
            if (size <= 0) {
                notifier->setEnabled(false);
                return;
            }
            pending->append(buffer, size);
            for (qsizetype end = pending->indexOf('\n'); end >= 0; end = pending->indexOf('\n')) {
                const QByteArray command = pending->left(end).trimmed();
                pending->remove(0, end + 1);
                Run(command);
            }
        });
        Answer("ready");
    });
}

[[gnu::constructor]] void Install() { qAddPreRoutine(Start); }

}  // namespace
