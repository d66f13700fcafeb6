#pragma once
#include <cstddef>

namespace plat {

// Expands "%NAME%" with the environment's values into out (size bytes, always
// terminated). Unknown names and a lone "%" are kept as written. Returns the
// length written, or 0 when the expansion did not fit (out then holds the
// cut text).
size_t ExpandEnvironment(const char* in, char* out, size_t size);

}  // namespace plat
