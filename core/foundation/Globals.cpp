/*
 * Defines the process-wide settings with their defaults and the accessors for those that change
 * while threads run. The account id is copied under a mutex, while the serial number is a pointer
 * published atomically. Most other settings are plain variables without protection, so they must
 * be set before their readers start.
 */
#include "core/foundation/Globals.h"

#include <atomic>
#include <cstring>

char* SYSTEM_WRITABLE_PATH = nullptr;
char* SYSTEM_SDCARD_PATH = nullptr;
char* SYSTEM_CONFIG_PATH = nullptr;
char* SYSTEM_LIB_PATH = nullptr;
std::string WRITABLEPATH;
char* LOG_FILE = nullptr;
char* CAMERA_SERIAL_NUMBER = nullptr;
// Holds the fallback code until initGlobals replaces it.
const char* HUB_DEVICE_TYPE = "H01";
const char* CAMERA_VERSION = "1.0.27";
std::string SERVERIP;
int32_t SERVERPORT = 18004;
const char* REGISTER_SERVERR_IP = VELQON_REGISTER_SERVER_IP;
const char* REGISTER_SERVERR_DOMAIN = VELQON_REGISTER_SERVER_DOMAIN;
int32_t REGISTER_SERVERR_PORT = 18004;
std::string ACCOUNT_ID;
// Equals 3 x 1024 x 1024 x 1024, which is beyond 32 bits.
int64_t RESERVED_SPACE_SIZE = 3221225472LL;
int32_t g_main_thread_block_limit_secs = 300;
int32_t g_update_thread_block_limit_secs = 3000;
int32_t g_recv_thread_block_limit_secs = 3000;

pthread_mutex_t cc_global_mutex = PTHREAD_MUTEX_INITIALIZER;

namespace {
struct PlatformType {
    const char* platform;
    const char* deviceType;
};

constexpr PlatformType kDeviceTypes[] = {
    {"linux64", "H05"}, {"linux32", "H06"}, {"win64", "H07"}, {"win32", "H08"},
    {"mac64", "H09"},   {"rpi32", "H10"},   {"android", "H11"},
};
}  // namespace

const char* buildPlatform() { return VELQON_BUILD_PLATFORM; }

const char* deviceTypeForPlatform(const char* platform) {
    if (platform) {
        for (const auto& row : kDeviceTypes) {
            // The match is exact, case included: "win32" gives "H08", "Win32" falls through to
            // "H01".
            if (std::strcmp(row.platform, platform) == 0) return row.deviceType;
        }
    }
    return "H01";
}

void initGlobals() { HUB_DEVICE_TYPE = deviceTypeForPlatform(buildPlatform()); }

std::string getAccountId() {
    pthread_mutex_lock(&cc_global_mutex);
    // Copied while locked, so the caller's string is unaffected by a later setAccountId.
    std::string copy = ACCOUNT_ID;
    pthread_mutex_unlock(&cc_global_mutex);
    return copy;
}

void setAccountId(const std::string& accountId) {
    pthread_mutex_lock(&cc_global_mutex);
    ACCOUNT_ID = accountId;
    pthread_mutex_unlock(&cc_global_mutex);
}

const char* cameraSerialNumber() { return std::atomic_ref<char*>(CAMERA_SERIAL_NUMBER).load(std::memory_order_acquire); }

void setCameraSerialNumber(char* serial) {
    // Only the pointer is stored. Release pairs with the acquire in cameraSerialNumber: a thread
    // that sees the pointer also sees the text written before this call.
    std::atomic_ref<char*>(CAMERA_SERIAL_NUMBER).store(serial, std::memory_order_release);
}
