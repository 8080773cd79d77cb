#include "core/foundation/NetWorkData.h"

std::atomic<NetWorkData*> NetWorkData::m_pNetWorkData{nullptr};

NetWorkData* NetWorkData::getInstance() {
    // A function-local static makes the first creation safe even if two threads race.
    static NetWorkData* const instance = [] {
        auto* record = new NetWorkData();  // lives until the process ends
        record->init();
        m_pNetWorkData.store(record);
        return record;
    }();
    return instance;
}

bool NetWorkData::init() { return true; }
