#pragma once

#include <pthread.h>

#include <cstdint>
#include <string>

// Process-wide settings of the hub core. The start-up globals are written by the
// program entry and the core start sequence before the threads that read them start.

extern char* SYSTEM_WRITABLE_PATH;  // application data folder, ending with '/'
extern char* SYSTEM_SDCARD_PATH;
extern char* SYSTEM_CONFIG_PATH;
extern char* SYSTEM_LIB_PATH;       // executable folder + "/hub-libs/"
extern std::string WRITABLEPATH;
extern char* LOG_FILE;
// Null until the core's start sequence sets it once; threads other than the core thread
// read it through cameraSerialNumber().
extern char* CAMERA_SERIAL_NUMBER;
extern const char* HUB_DEVICE_TYPE;
extern const char* CAMERA_VERSION;
extern std::string SERVERIP;
extern int32_t SERVERPORT;
extern const char* REGISTER_SERVERR_IP;
extern const char* REGISTER_SERVERR_DOMAIN;
extern int32_t REGISTER_SERVERR_PORT;
// Changes while other threads read it: only under cc_global_mutex (see getAccountId).
extern std::string ACCOUNT_ID;
extern int64_t RESERVED_SPACE_SIZE;
extern int32_t g_main_thread_block_limit_secs;
extern int32_t g_update_thread_block_limit_secs;
extern int32_t g_recv_thread_block_limit_secs;

// Guards the account properties, the hub's camera record and the cloud link's
// settings. Held for one copy or one store, never across a call.
extern pthread_mutex_t cc_global_mutex;

// The build platform this program was built for, such as "linux64".
const char* buildPlatform();
// The device-type code for a build platform name; "H01" for names not in the table.
const char* deviceTypeForPlatform(const char* platform);
// Sets HUB_DEVICE_TYPE from the build platform. The program entry's first call.
void initGlobals();

// CAMERA_SERIAL_NUMBER read and set atomically, for threads that wait for the core's start
// sequence to set it. The text set is kept for the life of the process.
const char* cameraSerialNumber();
void setCameraSerialNumber(char* serial);

// ACCOUNT_ID read and written under cc_global_mutex.
std::string getAccountId();
void setAccountId(const std::string& accountId);
