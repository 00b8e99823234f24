#include "platform/qt/uQtUIThread.h"

#include <atomic>
#include <cassert>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include "platform/uUIThread.h"

namespace zam {

namespace {

// Runs the queued hand-offs when the wake-up event reaches it. It lives on the UI thread.
// A plain event rather than a queued call: posting it allocates only the event, and
// delivering it needs no slot object, which takes a little off every hand-off's round trip.
class THandOffReceiver : public QObject {
public:
    static QEvent::Type WakeEventType() {
        static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
        return type;
    }

    bool event(QEvent* AEvent) override {
        if (AEvent->type() != WakeEventType()) {
            return QObject::event(AEvent);
        }
        // CheckSynchronize keeps every hand-off's exception for its caller, so nothing
        // crosses Qt's event loop.
        CheckSynchronize();
        return true;
    }
};

std::atomic<QObject*> gReceiver{nullptr};

void WakeQtUIThread() {
    if (QObject* receiver = gReceiver.load()) {
        QCoreApplication::postEvent(receiver, new QEvent(THandOffReceiver::WakeEventType()));
    }
}

}  // namespace

TQtUIThread::TQtUIThread() {
    assert(QCoreApplication::instance() != nullptr &&
           QCoreApplication::instance()->thread() == QThread::currentThread() &&
           "TQtUIThread belongs on the thread that runs QApplication");
    SetUIThread();
    gReceiver.store(new THandOffReceiver());
    SetWakeUIThread(&WakeQtUIThread);
    // Hand-offs queued before the binding existed were never announced to the loop.
    WakeQtUIThread();
}

TQtUIThread::~TQtUIThread() {
    SetWakeUIThread(nullptr);
    delete gReceiver.exchange(nullptr);
}

}  // namespace zam
