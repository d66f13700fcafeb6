#pragma once
// Counts the heap allocations the calling thread makes while an object of
// this type lives, through the sanitizers' allocation hooks. Without a
// sanitizer runtime there is nothing to hook: Available() is false and the
// test says so instead of counting.
#include <cstddef>

extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                                         void (*free_hook)(const volatile void*))
    __attribute__((weak));

namespace qvtest {

class AllocationCounter {
public:
    AllocationCounter() {
        if (Available()) Install();
        Counting() = true;
        Count() = 0;
    }
    ~AllocationCounter() { Counting() = false; }
    AllocationCounter(const AllocationCounter&) = delete;
    AllocationCounter& operator=(const AllocationCounter&) = delete;

    static bool Available() { return __sanitizer_install_malloc_and_free_hooks != nullptr; }
    int Allocations() const { return Count(); }

private:
    static bool& Counting() {
        thread_local bool on = false;
        return on;
    }
    static int& Count() {
        thread_local int n = 0;
        return n;
    }
    static void OnMalloc(const volatile void*, size_t) {
        if (Counting()) ++Count();
    }
    static void OnFree(const volatile void*) {}
    static void Install() {
        static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
        (void)installed;
    }
};

}  // namespace qvtest
