#pragma once
// The section order of each frame type, which both generations share.
#include "encoder/codec/common/packet_walk.h"

namespace qvcodec {

enum class SectionNames { Standard, RefreshShortName };
// The list of frame type 0..3 (I, P, R, S).
SectionList FrameSectionList(int frameType, SectionNames names = SectionNames::Standard);

}  // namespace qvcodec
