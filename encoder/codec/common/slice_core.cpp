#include "encoder/codec/common/slice_core.h"

namespace qvcodec {

char FrameTypeLetter(const SliceCore* s) {
    // Eight letters so that any 3-bit type indexes inside the table.
    static const char kLetters[] = "IPRS????";
    if (!s) return ' ';
    return kLetters[static_cast<uint32_t>(s->frameType) & 7];
}

}  // namespace qvcodec
