#include "app/uApplication.h"

#include <cstdio>
#include <cstdlib>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QStringList>
#include <QTranslator>

namespace zam {

namespace {

// Loads the catalog APrefix_<language>.qm from AFolder for the first of the user's languages
// that has one, and installs it; without one, nothing is installed.
void InstallTranslator(QCoreApplication& AApplication, const QString& APrefix,
                       const QString& AFolder) {
    auto* translator = new QTranslator(&AApplication);
    if (translator->load(QLocale(), APrefix, "_", AFolder)) {
        QCoreApplication::installTranslator(translator);
    } else {
        delete translator;
    }
}

// Gives AParser the program's options. Qt's own options are single-dash words (-platform,
// -reverse), so single-dash words are long options here too: read as groups of one-letter
// options, -reverse would ask for the version.
void AddOptions(QCommandLineParser& AParser) {
    AParser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    AParser.addHelpOption();
    AParser.addVersionOption();
}

// Qt writes the help and the version to standard output and then ends the process with
// status 0, running the post routines first: this one makes it status 1 when the text could
// not be written (a full disk, a closed pipe).
void FailUnlessWritten() {
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::_Exit(EXIT_FAILURE);
    }
}

}  // namespace

bool AsksForText(int AArgc, const char* const* AArgv) {
    QStringList arguments;
    for (int i = 0; i < AArgc; ++i) {
        arguments.append(QString::fromLocal8Bit(AArgv[i]));
    }
    QCommandLineParser parser;
    AddOptions(parser);
    // Qt's options and their values are still there, unknown to this parser; they change
    // nothing here.
    parser.parse(arguments);
    return !parser.optionNames().isEmpty();
}

void InstallTranslators(QCoreApplication& AApplication) {
    InstallTranslator(AApplication, "qtbase", QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    InstallTranslator(AApplication, "zamlist", ":/i18n");
}

void ProcessCommandLine() {
    QCommandLineParser parser;
    parser.setApplicationDescription(QCoreApplication::translate(
        "zam::ProcessCommandLine",
        "Shares twelve counting tasks among three worker threads and shows every result in "
        "its window."));
    AddOptions(parser);
    if (!parser.parse(QCoreApplication::arguments())) {
        // A launcher or a session manager may pass what the program does not take; the
        // window opens all the same.
        std::fprintf(stderr, "%s: %s\n", qPrintable(QCoreApplication::applicationName()),
                     qPrintable(parser.errorText()));
    }
    if (parser.optionNames().isEmpty()) {
        return;
    }
    // Qt prints the help (with its own options for --help-all) and the version; it is given
    // only the options it prints, so that an unknown one next to them cannot make it fail.
    QStringList known{QCoreApplication::arguments().value(0)};
    for (const QString& name : parser.optionNames()) {
        known.append((name.size() == 1 ? "-" : "--") + name);
    }
    qAddPostRoutine(FailUnlessWritten);
    parser.process(known);
}

}  // namespace zam
