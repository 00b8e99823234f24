#pragma once

namespace zam {

// Puts the null device on each standard stream's descriptor (0, 1, 2) that is closed at start,
// as long-running programs do. A launcher may start the program with its streams closed; the
// next file the process opened would then take that number, and what any library writes to
// its standard error (a warning, say) would go into that file or connection. Reopened streams
// read end of file and swallow what is written; they stay inheritable, as streams are. Call
// first thing in main, before anything opens a file and while no other thread runs. A number
// on which the null device cannot be opened (a system without /dev/null) stays closed. Does
// nothing on Windows, whose C runtime never gives out these numbers for other files.
void ReopenClosedStandardStreams();

}  // namespace zam
