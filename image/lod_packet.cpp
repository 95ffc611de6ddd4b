#include "image/lod_packet.h"

LodPacket::LodPacket(unsigned int base) : baseAddress(base) {}

unsigned int LodPacket::size() const { return 0; }
unsigned int LodPacket::fcs() const { return 0; }
bool LodPacket::copyData(LodPacket*) { return false; }
bool LodPacket::BaseLessThan(LodPacket* a, LodPacket* b) { return a->baseAddress < b->baseAddress; }
