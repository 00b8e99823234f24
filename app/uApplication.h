#pragma once

class QCoreApplication;

namespace zam {

// The id of the program's desktop entry (the file name without ".desktop"). Desktop shells
// match the window to the entry by it, and the launcher entry's progress is addressed to it.
inline constexpr char kDesktopFileName[] = ZAM_APP_ID;

// Installs the translators for the user's language, as the system's locale names it: the
// program's own catalog (embedded, English source texts) and Qt's, so that the texts Qt adds,
// such as the buttons of a message box, follow the same language. A language without a
// catalog leaves the English texts. The window's designed texts are never translated. Call on
// the UI thread before the first window is built; AApplication owns the translators.
void InstallTranslators(QCoreApplication& AApplication);

// Whether the command line AArgv (AArgc words, the program's name first) asks only for a text
// (--help, -h, --help-all, --version or -v) and so needs no window system: the caller then
// makes its application object on the offscreen platform. Needs no application object.
bool AsksForText(int AArgc, const char* const* AArgv);

// Handles the command line: --help (and --help-all, with Qt's own options) and --version
// print their text on standard output and end the process, with status 0 once the text is
// written and 1 when it could not be. Options the program does not know are reported on
// standard error and ignored. Qt's options (-platform, -style, ...) have been taken out by the
// application object already. Needs the application object, with its name and version set.
void ProcessCommandLine();

}  // namespace zam
