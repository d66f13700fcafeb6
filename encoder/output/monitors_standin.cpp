// Stand-ins for the Dolby Vision metadata reader until its issue lands: no
// metadata is found.
#include "encoder/output/monitors.h"


DolbyInfoRecord DolbyInfoSnapshot() { return DolbyInfoRecord{}; }

size_t DolbyMetadataLength(const FrameView&) { return 0; }
size_t DolbyParseMetadataBlock(const FrameView&, size_t, uint8_t*, size_t) { return 0; }
void DolbyHandleMetadata(const uint8_t*, size_t) {}
void DolbyHandleHdmiMetadata(const uint8_t*, size_t) {}
void DolbyInfoReset(int) {}

void DolbyPacketAssembler::Reset() {
    state_ = 0;
    length_ = 0;
}
bool DolbyPacketAssembler::Push(const uint8_t*, size_t) { return false; }
