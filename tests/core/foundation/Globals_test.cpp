/*
 * Checks the process-wide settings: the table from platform name to device type, the values in
 * place at load, and the account id. The globals are shared by all tests in the process, so a test
 * that changes one puts it back.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/foundation/Globals.h"

namespace {

struct PlatformCase {
    const char* platform;
    const char* deviceType;
};

// Streaming a null char pointer is undefined, and one row has a null platform.
void PrintTo(const PlatformCase& c, std::ostream* os) { *os << (c.platform ? c.platform : "null"); }

class DeviceTypeTable : public testing::TestWithParam<PlatformCase> {};

// Names must match exactly, including case; "LINUX64", "linux", the empty name and null all fall
// back to H01.
TEST_P(DeviceTypeTable, MapsPlatformToDeviceType) {
    EXPECT_STREQ(deviceTypeForPlatform(GetParam().platform), GetParam().deviceType);
}

INSTANTIATE_TEST_SUITE_P(Platforms, DeviceTypeTable,
                         testing::Values(PlatformCase{"linux64", "H05"}, PlatformCase{"linux32", "H06"},
                                         PlatformCase{"win64", "H07"}, PlatformCase{"win32", "H08"},
                                         PlatformCase{"mac64", "H09"}, PlatformCase{"rpi32", "H10"},
                                         PlatformCase{"android", "H11"}, PlatformCase{"LINUX64", "H01"},
                                         PlatformCase{"linux", "H01"}, PlatformCase{"", "H01"},
                                         PlatformCase{nullptr, "H01"}),
                         [](const testing::TestParamInfo<PlatformCase>& info) {
                             std::string name = info.param.platform ? info.param.platform : "null";
                             // GoogleTest needs unique names that are not empty. The index in
                             // front ensures that, as in p0_linux64, p9_empty and p10_null.
                             return "p" + std::to_string(info.index) + "_" + (name.empty() ? "empty" : name);
                         });

// Holds only while no earlier test in the process has left one of these changed.
TEST(Globals, DefaultsAtLoad) {
    EXPECT_STREQ(CAMERA_VERSION, "1.0.27");
    EXPECT_EQ(SERVERPORT, 18004);
    EXPECT_EQ(REGISTER_SERVERR_PORT, 18004);
    // 3 * 1024 * 1024 * 1024 bytes, which is too large for a 32-bit integer.
    EXPECT_EQ(RESERVED_SPACE_SIZE, 3221225472LL);
    EXPECT_EQ(g_main_thread_block_limit_secs, 300);
    EXPECT_EQ(g_update_thread_block_limit_secs, 3000);
    EXPECT_EQ(g_recv_thread_block_limit_secs, 3000);
    EXPECT_EQ(SYSTEM_WRITABLE_PATH, nullptr);
    EXPECT_EQ(LOG_FILE, nullptr);
    EXPECT_TRUE(WRITABLEPATH.empty());
}

TEST(Globals, InitGlobalsTakesTheBuildPlatform) {
    const char* before = HUB_DEVICE_TYPE;
    initGlobals();
    EXPECT_STREQ(HUB_DEVICE_TYPE, deviceTypeForPlatform(buildPlatform()));
#if defined(__linux__) && defined(__x86_64__)
    // On 64-bit x86 Linux the platform is known, so the value is checked directly and not only
    // against the table function.
    EXPECT_STREQ(buildPlatform(), "linux64");
    EXPECT_STREQ(HUB_DEVICE_TYPE, "H05");
#endif
    HUB_DEVICE_TYPE = before;
}

TEST(Globals, AccountIdRoundTrips) {
    setAccountId("acct-42");
    EXPECT_EQ(getAccountId(), "acct-42");
    setAccountId("");
}

}  // namespace
