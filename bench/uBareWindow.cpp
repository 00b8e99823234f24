// The reference for the program's start-up, memory and closing: a bare Qt window with the
// same four controls at the same places, in the same font and with the same scroll bars, and
// three idle threads of the standard library that its destructor ends one after another (each
// woken and joined before the next), as the program's window ends its pool; nothing else: no
// work, no hand-off, no icon. So the close row shows what the program's own code adds to
// three joins.

#include <array>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

namespace {

// A thread that waits until it is told to stop.
class TIdleThread {
public:
    TIdleThread() : FThread([this] { Wait(); }) {}

    TIdleThread(const TIdleThread&) = delete;
    TIdleThread& operator=(const TIdleThread&) = delete;

    ~TIdleThread() {
        {
            const std::lock_guard lock(FMutex);
            FStop = true;
        }
        FWake.notify_one();
        FThread.join();
    }

private:
    void Wait() {
        std::unique_lock lock(FMutex);
        FWake.wait(lock, [this] { return FStop; });
    }

    std::mutex FMutex;
    std::condition_variable FWake;
    bool FStop = false;
    std::thread FThread;  // last: starts once the fields it uses exist
};

// The threads end with the window, before its QWidget part: one after another, each woken and
// joined before the next.
class TBareWindow : public QWidget {
    std::array<TIdleThread, 3> FThreads;
};

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    TBareWindow window;
    window.setWindowTitle("FrmMain");
    window.resize(488, 458);
    QFont font("Tahoma");
    font.setPixelSize(11);
    font.setStyleHint(QFont::SansSerif);
    window.setFont(font);
    auto* lblInfo = new QLabel("000", &window);
    lblInfo->move(30, 77);
    auto* memMsg = new QPlainTextEdit("memMsg", &window);
    memMsg->setGeometry(16, 105, 297, 345);
    memMsg->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memMsg->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* edtNum = new QLineEdit("100", &window);
    edtNum->setGeometry(32, 40, 121, 21);
    auto* btnWork = new QPushButton("btnWork", &window);
    btnWork->setGeometry(238, 38, 75, 25);
    window.show();
    return QApplication::exec();
}
