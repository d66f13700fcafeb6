#include "platform/dynlib.h"

#include <dlfcn.h>

namespace plat {
namespace {
thread_local const char* lastError = "";
}

Library LibraryLoad(const char* name) {
    if (!name) return nullptr;
    void* h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        const char* e = dlerror();
        lastError = e ? e : "unknown";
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
