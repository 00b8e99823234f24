#include <vector>

#include <QByteArrayList>
#include <QtTest>

#include "app/uApplication.h"
#include "testing/qt/uQtTestCase.h"

using namespace zam;

// Which command lines ask only for a text, read before any application object exists, with
// Qt's options still among the arguments.
class tst_Application : public TQtTestCase {
    Q_OBJECT

private slots:

    void asksForText_data() {
        QTest::addColumn<QByteArrayList>("arguments");
        QTest::addColumn<bool>("expected");
        const auto row = [](const char* AName, const QByteArrayList& AArguments, bool AExpected) {
            QTest::newRow(AName) << AArguments << AExpected;
        };
        row("nothing", {}, false);
        for (const char* option : {"--help", "-h", "--help-all", "--version", "-v"}) {
            row(option, {option}, true);
        }
        row("after Qt's options", {"-platform", "xcb", "-display", ":9", "--version"}, true);
        row("next to an unknown option", {"--foo", "-h"}, true);
        row("an unknown option", {"--foo", "%U"}, false);
        row("a positional argument", {"--version-of-something-else"}, false);
        // Qt's single-dash words hold the letters of -h and -v; they are words, not letters.
        row("-reverse", {"-reverse"}, false);
        row("-platformtheme", {"-platformtheme", "gtk3"}, false);
        row("-session", {"-session", "abc_123"}, false);
        row("after --", {"--", "--help"}, false);
    }

    void asksForText() {
        QFETCH(QByteArrayList, arguments);
        QFETCH(bool, expected);
        QByteArray name("ZamList");
        std::vector<const char*> argv{name.constData()};
        for (const QByteArray& argument : arguments) {
            argv.push_back(argument.constData());
        }
        QCOMPARE(AsksForText(static_cast<int>(argv.size()), argv.data()), expected);
    }
};

QTEST_MAIN(tst_Application)
#include "tst_uApplication.moc"
