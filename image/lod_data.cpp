#include "image/lod_data.h"

LodData::LodData() : header_(nullptr) {}
LodData::~LodData() { clear(); }
bool LodData::load(const QString&) { return false; }
bool LodData::store(const QString&) const { return false; }
void LodData::clear()
{
    delete header_;
    header_ = nullptr;
    qDeleteAll(packets_);
    packets_.clear();
}
void LodData::addPacket(LodPacket* p) { packets_.append(p); }
const QList<LodPacket*>& LodData::packets() const { return packets_; }
LodHeader* LodData::getHeader() { return header_; }
const LodHeader* LodData::getHeader() const { return header_; }
void LodData::setHeader(LodHeader* h) { delete header_; header_ = h; }
unsigned int LodData::dataSize() const { return 0; }
LodData* LodData::clone() const { return new LodData; }
void LodData::mergeForFlash() {}
unsigned int LodData::calcChecksum() const { return 0; }
