#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>
#include <QVariantMap>

#include "app/uTaskbarProgress.h"

namespace zam {

struct TTaskbarProgress::TImpl {
    // Sends the launcher entry's Update signal with the progress and whether it is shown.
    // Without a session bus there is nobody to tell, which is no error.
    void Update(double AProgress, bool AVisible) {
        if (!Bus.isConnected()) {
            return;
        }
        QDBusMessage signal =
            QDBusMessage::createSignal(Path, "com.canonical.Unity.LauncherEntry", "Update");
        signal << AppUri << QVariantMap{{"progress", AProgress}, {"progress-visible", AVisible}};
        Bus.send(signal);
        Visible = AVisible;
    }

    QDBusConnection Bus = QDBusConnection::sessionBus();
    QString AppUri;
    QString Path;
    bool Visible = false;
};

TTaskbarProgress::TTaskbarProgress([[maybe_unused]] std::uintptr_t AWindow,
                                   const char* ADesktopFileName)
    : FImpl(std::make_unique<TImpl>()) {
    const QString id = QString::fromUtf8(ADesktopFileName);
    FImpl->AppUri = "application://" + id + ".desktop";
    // Listeners match the signal by its interface and read the entry from the application
    // URI; the path only has to be a valid object path of our own.
    QString element = id;
    for (QChar& c : element) {
        if (!(c.isLetterOrNumber() && c.unicode() < 128)) {
            c = '_';
        }
    }
    FImpl->Path = "/com/canonical/unity/launcherentry/" + element;
}

TTaskbarProgress::~TTaskbarProgress() {
    if (FImpl->Visible) {
        Finish();
    }
}

void TTaskbarProgress::Show(int32_t ADone, int32_t ATotal) {
    FImpl->Update(static_cast<double>(ADone) / ATotal, true);
}

void TTaskbarProgress::Finish() { FImpl->Update(1.0, false); }

}  // namespace zam
