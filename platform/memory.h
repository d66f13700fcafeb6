#pragma once
#include <cstddef>

namespace plat {

// Asks that the whole pages of a large block be backed by the system's
// large pages where it can (the block stays usable either way). The codec's
// passes walk pictures row by row, each row of a plane on pages of its own:
// with small pages their reads missed the address translation caches as
// often as the data caches.
void AdviseLargePages(void* block, size_t size);

}  // namespace plat
