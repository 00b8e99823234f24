#pragma once

#include <new>
#include <type_traits>
#include <utility>

namespace zam {

// Holds a T that is constructed in place and never destroyed: the home of every process-wide
// service that threads may still use while the process exits. exit() (which Qt calls when the
// X server goes away) runs the static destructors while threads the program never joined go
// on counting, handing off and waiting; a service destroyed then would be freed memory under
// their feet. One held here stays as it was, so such a thread finds it intact and waits,
// touching nothing freed, until the process has ended. The holder itself is trivially
// destructible and allocates nothing; whatever the T allocates stays reachable from it, so a
// leak checker finds nothing lost. Meant as a function-local static (made on first use, once,
// whichever thread comes first) or a namespace-scope one:
//
//   THandOffQueue& Queue() {
//       static TNeverDestroyed<THandOffQueue> queue;
//       return *queue;
//   }
template <class T>
class TNeverDestroyed {
public:
    // Constructs the T from AArgs.
    template <class... TArgs>
    explicit TNeverDestroyed(TArgs&&... AArgs) {
        ::new (static_cast<void*>(FStorage)) T(std::forward<TArgs>(AArgs)...);
    }

    TNeverDestroyed(const TNeverDestroyed&) = delete;
    TNeverDestroyed& operator=(const TNeverDestroyed&) = delete;
    // Trivial: neither the T's destructor runs nor is an exit-time destructor registered.
    ~TNeverDestroyed() = default;

    T& operator*() { return *Object(); }

    const T& operator*() const { return *Object(); }

    T* operator->() { return Object(); }

    const T* operator->() const { return Object(); }

private:
    T* Object() { return std::launder(reinterpret_cast<T*>(FStorage)); }

    const T* Object() const { return std::launder(reinterpret_cast<const T*>(FStorage)); }

    alignas(T) unsigned char FStorage[sizeof(T)];
};

}  // namespace zam
