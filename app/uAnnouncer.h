#pragma once

#include <array>

#include <QWidget>

class QString;

namespace zam {

// One announcement: an empty widget without size whose accessible role is Notification and
// whose accessible name is the text it announces. Showing it tells a screen reader.
class TAnnouncement : public QWidget {
    Q_OBJECT

public:
    explicit TAnnouncement(QWidget* AParent);
};

// Tells a screen reader a text as it happens, wherever the keyboard's focus is, as each text
// of its own. Screen readers on the desktop speak a line inserted into a text box only when a
// key the user typed there explains it, and they drop all but the newest of two insertions
// into one box that follow each other closely; a notification that appears (AT-SPI's
// object:state-changed:showing from an object whose role is notification) they speak
// whatever has the focus, and two of them are two objects. So every text is shown on a
// notification of its own, taken in turn from a ring of them: a notification keeps its text
// until the ring comes round to it again, long after a screen reader has read it.
//
// Owned by the window whose children the notifications are; made lazily, so a program that
// no assistive technology watches makes none. UI thread only.
class TAnnouncer {
public:
    explicit TAnnouncer(QWidget& AWindow) : FWindow(AWindow) {}

    // Announces AText if assistive technology is watching; otherwise does nothing.
    void Announce(const QString& AText);

    // The notifications, as many as the ring holds; later texts reuse them in turn.
    static constexpr int kRingSize = 32;

private:
    QWidget& FWindow;
    // Made on first use, owned by the window as their Qt parent.
    std::array<TAnnouncement*, kRingSize> FRing{};
    int FNext = 0;
};

}  // namespace zam
