// Preloaded into the program by the end-to-end test (LD_PRELOAD) to make the system refuse
// threads as one that has run out of them does: every thread the C++ library is asked to
// start (std::thread, which the workers use) fails with EAGAIN, while the threads Qt starts
// through its own calls go ahead, so the window can still show what went wrong.
#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <pthread.h>

namespace {

using TPthreadCreate = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

// Whether the code at AAddress belongs to the C++ standard library.
bool InCxxLibrary(void* AAddress) {
    Dl_info info{};
    return dladdr(AAddress, &info) != 0 && info.dli_fname != nullptr &&
           std::strstr(info.dli_fname, "libstdc++") != nullptr;
}

}  // namespace

extern "C" int pthread_create(pthread_t* AThread, const pthread_attr_t* AAttributes,
                              void* (*AStart)(void*), void* AArgument) {
    if (InCxxLibrary(__builtin_return_address(0))) {
        return EAGAIN;
    }
    static const auto next = reinterpret_cast<TPthreadCreate>(dlsym(RTLD_NEXT, "pthread_create"));
    return next(AThread, AAttributes, AStart, AArgument);
}
