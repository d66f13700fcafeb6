#pragma once
// Pool nodes for the ancillary packets that frame views carry. One pool per
// process: nodes are never freed, they move between views and the free list.
#include <cstdint>

#include "encoder/video/vanc_packet.h"

struct AncPacket {
    AncPacket* next = nullptr;
    uint64_t reserved = 0;  // kept zero
    VancPacket packet;
};

// A node holding a copy of the packet (from the free list, else new).
AncPacket* AncPacketTake(const VancPacket& packet);
// Back to the free list.
void AncPacketGive(AncPacket* node);
// Nodes on the free list.
int AncPacketPoolCount();
