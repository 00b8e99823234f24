// A library for LD_PRELOAD that makes the system refuse every thread started through
// std::thread, the way a process that has reached its thread limit is refused: pthread_create
// returns EAGAIN. Threads that the toolkit and its libraries start without std::thread (Qt's
// own, the X connection's, D-Bus's) start as usual, so the program comes up and can tell the
// user that its workers could not be created.
//
// In a program built with AddressSanitizer, preload the sanitizer's runtime first: its
// pthread_create then hands the creation on to this one.
#include <array>
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>

namespace {

using TPthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Whether std::thread's start routine (std::thread::_M_start_thread, in libstdc++) is among the
// few callers above this call.
bool StartedByStdThread() {
    std::array<void*, 8> frames{};
    const int count = backtrace(frames.data(), static_cast<int>(frames.size()));
    for (int i = 1; i < count; ++i) {
        Dl_info info{};
        if (dladdr(frames[static_cast<std::size_t>(i)], &info) != 0 && info.dli_sname != nullptr &&
            std::strstr(info.dli_sname, "_M_start_thread") != nullptr) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int pthread_create(pthread_t* AThread, const pthread_attr_t* AAttributes,
                              void* (*ARoutine)(void*), void* AArgument) {
    if (StartedByStdThread()) {
        return EAGAIN;
    }
    static const auto next = reinterpret_cast<TPthreadCreate>(dlsym(RTLD_NEXT, "pthread_create"));
    return next(AThread, AAttributes, ARoutine, AArgument);
}
