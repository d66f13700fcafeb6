#pragma once

namespace plat {

using Library = void*;

// Loads a shared library by name or path; null when absent.
Library LibraryLoad(const char* name);
// Binds an entry point by name; null when the library lacks it.
void* LibrarySymbol(Library lib, const char* name);
void LibraryFree(Library lib);
// Text of the last loading failure (per thread).
const char* LibraryError();

}  // namespace plat
