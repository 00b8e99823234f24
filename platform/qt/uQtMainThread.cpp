#include "platform/qt/uQtMainThread.h"

#include <atomic>
#include <cassert>

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include "platform/uMainThread.h"

namespace zam {

namespace {

// The object the wake-up's queued call is delivered to; it lives on the GUI thread.
std::atomic<QObject*> gReceiver{nullptr};

void WakeQtMainThread() {
    if (QObject* receiver = gReceiver.load()) {
        QMetaObject::invokeMethod(receiver, [] { CheckSynchronize(); }, Qt::QueuedConnection);
    }
}

}  // namespace

TQtMainThread::TQtMainThread() {
    assert(QCoreApplication::instance() != nullptr &&
           QCoreApplication::instance()->thread() == QThread::currentThread() &&
           "TQtMainThread belongs on the thread that runs QApplication");
    SetMainThread();
    gReceiver.store(new QObject());
    SetWakeMainThread(&WakeQtMainThread);
    // Hand-offs queued before the binding existed were never announced to the loop.
    WakeQtMainThread();
}

TQtMainThread::~TQtMainThread() {
    SetWakeMainThread(nullptr);
    delete gReceiver.exchange(nullptr);
}

}  // namespace zam
