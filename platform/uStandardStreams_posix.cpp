#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/uStandardStreams.h"

namespace zam {

void ReopenClosedStandardStreams() {
    for (int stream = STDIN_FILENO; stream <= STDERR_FILENO; ++stream) {
        if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) {
            continue;
        }
        // The lowest free number, which is this one once the lower ones are open; moved onto
        // it otherwise (one of them could not be reopened). No O_CLOEXEC: a program started
        // from here gets the streams as well.
        const int null = open("/dev/null", O_RDWR);
        if (null == -1 || null == stream) {
            continue;
        }
        dup2(null, stream);
        close(null);
    }
}

}  // namespace zam
