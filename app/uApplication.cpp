#include "app/uApplication.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace zam {

namespace {

// Loads the catalog APrefix_<language>.qm from AFolder for the user's languages, in their
// order of preference, and installs it; returns whether one was found.
bool InstallTranslator(QCoreApplication& AApplication, const QString& APrefix,
                       const QString& AFolder) {
    auto* translator = new QTranslator(&AApplication);
    if (!translator->load(QLocale(), APrefix, "_", AFolder)) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace

void InstallTranslators(QCoreApplication& AApplication) {
    InstallTranslator(AApplication, "qtbase", QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    InstallTranslator(AApplication, "zamlist", ":/i18n");
}

void ProcessCommandLine(const QCoreApplication& AApplication) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "zam::ProcessCommandLine",
        "Shares twelve counting tasks among three worker threads and shows every result in "
        "its window."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.process(AApplication);
}

}  // namespace zam
