#include "app/uAnnouncer.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QString>

namespace zam {

namespace {

QAccessibleInterface* AnnouncementAccessible(const QString& AClassName, QObject* AObject) {
    if (AClassName == QLatin1String(TAnnouncement::staticMetaObject.className()) &&
        AObject != nullptr && AObject->isWidgetType()) {
        return new QAccessibleWidget(static_cast<QWidget*>(AObject), QAccessible::Notification);
    }
    return nullptr;
}

}  // namespace

TAnnouncement::TAnnouncement(QWidget* AParent) : QWidget(AParent) {
    setObjectName("announcement");
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(0, 0, 0, 0);
    hide();
}

void TAnnouncer::Announce(const QString& AText) {
    if (!QAccessible::isActive()) {
        return;
    }
    TAnnouncement*& announcement = FRing[static_cast<size_t>(FNext)];
    FNext = (FNext + 1) % kRingSize;
    if (announcement == nullptr) {
        // The factory that gives a notification its role goes in before the first is made:
        // Qt asks the factories once for each object, when its accessible object is needed.
        [[maybe_unused]] static const bool factoryInstalled = [] {
            QAccessible::installFactory(&AnnouncementAccessible);
            return true;
        }();
        announcement = new TAnnouncement(&FWindow);
    }
    // Appearing again is what announces the new text.
    announcement->hide();
    announcement->setAccessibleName(AText);
    announcement->show();
}

}  // namespace zam
