#include "platform/dynlib.h"

#include <dlfcn.h>

#include <cstdio>

namespace plat {
namespace {
// Copied: dlerror's own text is overwritten by the next loader call.
thread_local char lastError[512] = "";
}

Library LibraryLoad(const char* name) {
    if (!name) return nullptr;
    void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        snprintf(lastError, sizeof lastError, "%s", e ? e : "unknown");
    }
    return h;
}

void* LibrarySymbol(Library lib, const char* name) {
    if (!lib || !name) return nullptr;
    return dlsym(lib, name);
}

void LibraryFree(Library lib) {
    if (lib) dlclose(lib);
}

const char* LibraryError() { return lastError; }

}  // namespace plat
