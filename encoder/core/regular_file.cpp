/*
 * Hands both opens to the platform layer and builds the whole-file read on the first: the size is
 * checked before the buffer grows, and the file is closed on every path after a successful open.
 */
#include "encoder/core/regular_file.h"

#include <cerrno>

#include "platform/fs.h"

int OpenRegularFile(const char* path, int64_t* size, int* error) {
    return plat::FileOpenReadRegular(path, size, error);
}

std::FILE* OpenRegularFileForWrite(const char* path, int* error) {
    return plat::FileCreateRegularStream(path, error);
}

bool ReadRegularFile(const char* path, std::vector<uint8_t>& bytes, uint64_t limit, int* error) {
    bytes.clear();
    int64_t size = 0;
    const int file = OpenRegularFile(path, &size, error);
    if (file == plat::kNoFile) return false;
    if (size < 0 || static_cast<uint64_t>(size) > limit) {
        plat::FileClose(file);
        if (error) *error = EFBIG;
        return false;
    }
    bytes.resize(static_cast<size_t>(size));
    // An empty file skips the read and succeeds with empty bytes.
    const int64_t got = size ? plat::FileReadAll(file, bytes.data(), bytes.size()) : 0;
    plat::FileClose(file);
    // With size 100 and got 60, bytes is emptied and ENODATA reported; a negative got reports EIO.
    if (got != size) {
        bytes.clear();
        if (error) *error = got < 0 ? EIO : ENODATA;
        return false;
    }
    return true;
}
