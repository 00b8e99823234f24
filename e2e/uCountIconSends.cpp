// Preloaded into the program by the end-to-end test of its window icon. It counts the
// _NET_WM_ICON properties the program sends to the X server, and the 32-bit values in them,
// and writes "sends N values M" to the file named by ZAM_ICON_SENDS_FILE at exit, in a
// process that has set any X property at all (not in a process that only starts it). Test-only:
// never part of the program. It declares the few libxcb calls it wraps itself, so that it
// builds without libxcb's headers; they are the library's stable interface.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>

namespace {

struct TConnection;

struct TVoidCookie {
    unsigned int Sequence;
};

struct TInternAtomCookie {
    unsigned int Sequence;
};

struct TInternAtomReply {
    uint8_t ResponseType;
    uint8_t Pad;
    uint16_t Sequence;
    uint32_t Length;
    uint32_t Atom;
};

using TChangeProperty = TVoidCookie (*)(TConnection*, uint8_t, uint32_t, uint32_t, uint32_t,
                                        uint8_t, uint32_t, const void*);
using TInternAtom = TInternAtomCookie (*)(TConnection*, uint8_t, uint16_t, const char*);
using TInternAtomReplyOf = TInternAtomReply* (*)(TConnection*, TInternAtomCookie, void**);

constexpr uint32_t kCardinal = 6;  // the predefined atom CARDINAL
constexpr char kIconName[] = "_NET_WM_ICON";

std::atomic<uint32_t> gIconAtom{0};
std::atomic<bool> gSetsProperties{false};
std::atomic<int> gSends{0};
std::atomic<long long> gValues{0};

// The atom of _NET_WM_ICON on AConnection, asked of the server once.
uint32_t IconAtom(TConnection* AConnection) {
    if (const uint32_t atom = gIconAtom.load()) {
        return atom;
    }
    auto intern = reinterpret_cast<TInternAtom>(dlsym(RTLD_NEXT, "xcb_intern_atom"));
    auto reply = reinterpret_cast<TInternAtomReplyOf>(dlsym(RTLD_NEXT, "xcb_intern_atom_reply"));
    TInternAtomReply* answer =
        reply(AConnection, intern(AConnection, 0, sizeof kIconName - 1, kIconName), nullptr);
    if (answer == nullptr) {
        return 0;
    }
    gIconAtom.store(answer->Atom);
    std::free(answer);
    return gIconAtom.load();
}

void Report() {
    if (!gSetsProperties.load()) {
        return;
    }
    // At exit, when no thread changes the environment any more.
    if (const char* path = std::getenv("ZAM_ICON_SENDS_FILE")) {  // NOLINT(concurrency-mt-unsafe)
        if (FILE* file = std::fopen(path, "w")) {
            std::fprintf(file, "sends %d values %lld\n", gSends.load(), gValues.load());
            std::fclose(file);
        }
    }
}

[[gnu::constructor]] void RegisterReport() { std::atexit(Report); }

}  // namespace

extern "C" TVoidCookie xcb_change_property(TConnection* c, uint8_t mode, uint32_t window,
                                           uint32_t property, uint32_t type, uint8_t format,
                                           uint32_t data_len, const void* data) {
    static const auto next =
        reinterpret_cast<TChangeProperty>(dlsym(RTLD_NEXT, "xcb_change_property"));
    gSetsProperties.store(true);
    if (type == kCardinal && format == 32 && property == IconAtom(c)) {
        gSends.fetch_add(1);
        gValues.fetch_add(data_len);
    }
    return next(c, mode, window, property, type, format, data_len, data);
}
