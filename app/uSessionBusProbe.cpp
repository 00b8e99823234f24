#include "app/uSessionBusProbe.h"

#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace zam {

namespace {

using TClock = std::chrono::steady_clock;

// How long the start-up waits for the session bus to answer. A healthy bus answers in a
// millisecond or so; one that has not answered in a second is taken for silent.
constexpr std::chrono::seconds kStartUpBusPatience{1};

// The value of AKey in one address entry's "key=value,..." list, its %XX escapes decoded;
// nothing when the key is not there.
std::optional<std::string> AddressValue(std::string_view AParameters, std::string_view AKey) {
    while (!AParameters.empty()) {
        const std::size_t comma = AParameters.find(',');
        const std::string_view pair = AParameters.substr(0, comma);
        AParameters =
            comma == std::string_view::npos ? std::string_view() : AParameters.substr(comma + 1);
        const std::size_t equals = pair.find('=');
        if (equals == std::string_view::npos || pair.substr(0, equals) != AKey) {
            continue;
        }
        std::string value;
        const std::string_view escaped = pair.substr(equals + 1);
        for (std::size_t i = 0; i < escaped.size(); ++i) {
            if (escaped[i] == '%' && i + 2 < escaped.size()) {
                value += static_cast<char>(
                    std::strtol(std::string(escaped.substr(i + 1, 2)).c_str(), nullptr, 16));
                i += 2;
            } else {
                value += escaped[i];
            }
        }
        return value;
    }
    return std::nullopt;
}

// Closes its descriptor when it goes.
class TSocket {
public:
    explicit TSocket(int AFd) : FFd(AFd) {}

    TSocket(const TSocket&) = delete;
    TSocket& operator=(const TSocket&) = delete;
    TSocket(TSocket&&) = delete;
    TSocket& operator=(TSocket&&) = delete;

    ~TSocket() {
        if (FFd >= 0) {
            close(FFd);
        }
    }

    int Fd() const { return FFd; }

private:
    int FFd;
};

// Waits until AFd has AEvents or ACancelFd is readable, up to ADeadline: 1 for AFd, 0 when
// the time is up, -1 when cancelled or on an error.
int WaitFor(int AFd, short AEvents, int ACancelFd, TClock::time_point ADeadline) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(ADeadline - TClock::now()).count();
        if (left <= 0) {
            return 0;
        }
        pollfd fds[2] = {{AFd, AEvents, 0}, {ACancelFd, POLLIN, 0}};
        const int ready = poll(fds, ACancelFd >= 0 ? 2 : 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0 || (ACancelFd >= 0 && fds[1].revents != 0)) {
            return -1;
        }
        if (ready > 0) {
            return 1;
        }
    }
}

// Probes one unix socket address (ASocketAddress, ALength bytes of it).
TBusAnswer ProbeSocket(const sockaddr_un& ASocketAddress, socklen_t ALength, int ACancelFd,
                       TClock::time_point ADeadline) {
    const TSocket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (socket.Fd() < 0) {
        return TBusAnswer::Unreachable;
    }
    if (connect(socket.Fd(), reinterpret_cast<const sockaddr*>(&ASocketAddress), ALength) != 0) {
        if (errno != EINPROGRESS && errno != EAGAIN) {
            return TBusAnswer::Unreachable;
        }
        // A listener whose queue is full: the connection is taken once there is room.
        const int ready = WaitFor(socket.Fd(), POLLOUT, ACancelFd, ADeadline);
        if (ready <= 0) {
            return ready < 0 ? TBusAnswer::Cancelled : TBusAnswer::Silent;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            return TBusAnswer::Unreachable;
        }
    }
    // The credentials byte, then the EXTERNAL mechanism with the user id (as hex digits of
    // its decimal text). A daemon answers OK or REJECTED; either is an answer.
    std::string line(1, '\0');
    line += "AUTH EXTERNAL ";
    for (const char digit : std::to_string(getuid())) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(digit));
        line += hex;
    }
    line += "\r\n";
    if (send(socket.Fd(), line.data(), line.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(line.size())) {
        return TBusAnswer::Unreachable;
    }
    const int ready = WaitFor(socket.Fd(), POLLIN, ACancelFd, ADeadline);
    if (ready <= 0) {
        return ready < 0 ? TBusAnswer::Cancelled : TBusAnswer::Silent;
    }
    char answer[64];
    // A connection closed at once (no bytes) is no bus.
    return recv(socket.Fd(), answer, sizeof answer, 0) > 0 ? TBusAnswer::Answered
                                                           : TBusAnswer::Unreachable;
}

// Probes one address entry ("transport:key=value,...").
TBusAnswer ProbeEntry(std::string_view AEntry, int ACancelFd, TClock::time_point ADeadline) {
    const std::size_t colon = AEntry.find(':');
    if (colon == std::string_view::npos || AEntry.substr(0, colon) != "unix") {
        return TBusAnswer::Unknown;
    }
    const std::string_view parameters = AEntry.substr(colon + 1);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::size_t offset = 0;
    std::optional<std::string> name = AddressValue(parameters, "path");
    if (!name) {
        // An abstract name starts with a zero byte and is not terminated.
        name = AddressValue(parameters, "abstract");
        offset = 1;
    }
    if (!name || name->size() + offset >= sizeof address.sun_path) {
        return TBusAnswer::Unknown;
    }
    std::memcpy(address.sun_path + offset, name->data(), name->size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset +
                                               name->size() + (offset == 0 ? 1 : 0));
    return ProbeSocket(address, length, ACancelFd, ADeadline);
}

}  // namespace

TBusAnswer ProbeBus(const std::string& AAddress, std::chrono::milliseconds ATimeout,
                    int ACancelFd) {
    const TClock::time_point deadline = TClock::now() + ATimeout;
    std::string_view rest = AAddress;
    while (!rest.empty()) {
        const std::size_t semicolon = rest.find(';');
        const std::string_view entry = rest.substr(0, semicolon);
        rest =
            semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
        if (entry.empty()) {
            continue;
        }
        // As the library does, the first entry that takes the connection is the bus.
        const TBusAnswer answer = ProbeEntry(entry, ACancelFd, deadline);
        if (answer != TBusAnswer::Unreachable) {
            return answer;
        }
    }
    return TBusAnswer::Unreachable;
}

std::string SessionBusAddress() {
    // The environment changes only at start-up (KeepOffSilentSessionBus), before any thread
    // of the program's own reads it.
    if (const char* address =
            std::getenv("DBUS_SESSION_BUS_ADDRESS");  // NOLINT(concurrency-mt-unsafe)
        address != nullptr && *address != '\0') {
        return address;
    }
    const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");  // NOLINT(concurrency-mt-unsafe)
    if (runtimeDir == nullptr || *runtimeDir == '\0') {
        return {};
    }
    const std::string path = std::string(runtimeDir) + "/bus";

    struct stat status {};

    if (stat(path.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) {
        return {};
    }
    // The library escapes what is not plain in a path; a plain path needs no escape.
    std::string escaped;
    for (const char c : path) {
        if (std::isalnum(static_cast<unsigned char>(c)) != 0 ||
            std::strchr("-_/.\\*", c) != nullptr) {
            escaped += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", static_cast<unsigned char>(c));
            escaped += hex;
        }
    }
    return "unix:path=" + escaped;
}

void KeepOffSilentSessionBus(const std::string& APlatform) {
    if (APlatform != "xcb" && APlatform != "wayland") {
        return;
    }
    const std::string address = SessionBusAddress();
    if (address.empty() || ProbeBus(address, kStartUpBusPatience, -1) != TBusAnswer::Silent) {
        return;
    }
    std::fprintf(stderr, "ZamList: the session bus at %s does not answer; going on without it\n",
                 address.c_str());
    // The D-Bus library knows no such transport and fails at once.
    setenv("DBUS_SESSION_BUS_ADDRESS", "silent-bus:", 1);  // NOLINT(concurrency-mt-unsafe)
}

}  // namespace zam
