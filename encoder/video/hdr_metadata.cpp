/*
 * Formats an HDR description as text in the caller's buffer; the colour points are printed red,
 * green, blue, white, although the structure stores white first.
 */
#include "encoder/video/hdr_metadata.h"

#include "encoder/core/text.h"
#include "encoder/video/video_format.h"

int PrintHdrMetadata(char* buffer, size_t size, const HdrMetadata& m) {
    return splprintf(buffer, size, "%s %s MCLL:%.0f MFALL:%.0f DML:%.4f/%.0f  CP %.2f:%.2f/%.2f:%.2f/%.2f:%.2f WP %.2f:%.2f",
                     VideoOtfName(m.otf), VideoSpaceName(m.space), m.maxCll, m.maxFall, m.minMasteringLuminance,
                     m.maxMasteringLuminance, m.redX, m.redY, m.greenX, m.greenY, m.blueX, m.blueY, m.whiteX,
                     m.whiteY);
}
