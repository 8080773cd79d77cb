/*
 * Keeps the local recordings in order through a loop of passes, one every 120 s. A pass measures
 * free space when the account's storage-initialised flag is false, then expires old files, sends
 * waiting notices and hands the account the oldest recording's time. The flag carries requests
 * between the account and this thread, and bRun118 ends the loop.
 */
#include "core/hub/StorageThread.h"

#include <pthread.h>

#include <cstdint>
#include <limits>
#include <string>

#include "core/account/AccountData.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/SystemClock.h"
#include "core/storage/DiskUsage.h"
#include "core/storage/LocalStorage.h"
#include "core/storage/SystemDB.h"

std::atomic<bool> bRun118{false};

namespace {
constexpr uint32_t kPassPauseMicros = 120u * 1000000u;
constexpr uint64_t kMiB = 1024 * 1024;
}  // namespace

bool initStorageSpace() {
    const std::string writable = SYSTEM_WRITABLE_PATH ? SYSTEM_WRITABLE_PATH : "";
    const MYJson::Value usage = jsonFromString(DiskUsage::query(writable));
    // Division rounds down: 1,572,864 free bytes give 1, while 1,048,575 give 0, which the return
    // below counts as a failure.
    const uint64_t megabytes = JsonRead::readUInt64(usage, "free") / kMiB;
    const int32_t figure = megabytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())
                               ? std::numeric_limits<int32_t>::max()
                               : static_cast<int32_t>(megabytes);
    LocalStorage::getInstance()->setStorageSpace(figure);
    SystemDB* index = SystemDB::getInstance();
    index->syncTotalFileSize();
    index->syncTotalFileNumbers();
    return figure >= 1;
}

void localStorageCheckPass(AccountData& account) {
    if (!account.getIsInitStorage()) {
        // Set before measuring, so a new request (a card format) made meanwhile is kept;
        // cleared again when the measurement fails, so the next pass measures again.
        account.setIsInitStorage(true);
        if (!initStorageSpace()) account.setIsInitStorage(false);
    }
    // Comes after the measurement, so expiry works with the figure just set.
    LocalStorage::getInstance()->deleteExpiredFile();
    LocalStorage::getInstance()->sendWaitingNotices();
    account.setFirstFileStartTime(static_cast<uint32_t>(Pel::getSDStorageFileTime()));
}

void runStorageChecks(AccountData& account, const std::atomic<bool>& run) {
    // Read only between passes, so a cleared flag can take the whole 120 s pause to end the loop.
    while (run.load()) {
        localStorageCheckPass(account);
        SystemClock::current().sleepMicros(kPassPauseMicros);
    }
}

void* localStorageCheckThread(void* /*unused*/) {
    pthread_detach(pthread_self());
    pthread_setname_np(pthread_self(), "velqon-storage");
    runStorageChecks(*AccountData::getInstance(), bRun118);
    return nullptr;
}
