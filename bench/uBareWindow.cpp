// The reference for the program's start-up, memory and closing: a bare Qt window with the
// same four controls at the same places, in the same font and with the same scroll bars, and
// nothing else: no workers, no icon.

#include <QApplication>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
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
