/*
 * Checks the version 4 UUIDs of net::newUuidV4 and Discovery::generateUUID, and what the facade
 * answers when no camera is there. newUuidV4 takes its source of random bytes as an argument, so
 * the tests can let it fail or hand it fixed bytes. The facade tests go through the shared
 * Discovery instance instead.
 */
#include "net/discovery/Uuid.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "net/bridge/Discovery.h"
#include "net/bridge/Exports.h"
#include "tests/support/FixtureServer.h"

namespace {

// The third group starts with the version, 4, and the fourth with 8, 9, a or b, the digits whose
// top two bits are 10.
const std::regex kVersion4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(GenerateUUID, AThousandTexts_AreVersion4_AndAllDistinct) {
    Discovery* discovery = Discovery::getInstance();
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        std::string uuid = discovery->generateUUID();
        ASSERT_EQ(uuid.size(), 36u) << uuid;
        ASSERT_EQ(uuid[14], '4') << uuid;
        ASSERT_TRUE(std::regex_match(uuid, kVersion4)) << uuid;
        seen.insert(uuid);
    }
    EXPECT_EQ(seen.size(), 1000u);
}

TEST(GenerateUUID, FailingRandomSource_GivesTheEmptyText) {
    EXPECT_EQ(net::newUuidV4([](void*, size_t) { return false; }), "");
}

// All ones and all zeros together show that the fixed bits are both cleared and set: the variant
// digit f becomes b, and 0 becomes 8.
TEST(GenerateUUID, VersionAndVariantBits_AreSetWhateverTheBytes) {
    EXPECT_EQ(net::newUuidV4([](void* buffer, size_t size) {
                  std::memset(buffer, 0xff, size);
                  return true;
              }),
              "ffffffff-ffff-4fff-bfff-ffffffffffff");
    EXPECT_EQ(net::newUuidV4([](void* buffer, size_t size) {
                  std::memset(buffer, 0x00, size);
                  return true;
              }),
              "00000000-0000-4000-8000-000000000000");
}

// The facade reaches the real exports; a camera that is not there gets the no-device codes.
TEST(DiscoveryFacade, AnswersAsNoCameraIsThere) {
    Discovery* discovery = Discovery::getInstance();
    const int port = closedLoopbackPort();
    std::string first = discovery->startPullEvents(1, "cam-uuid", "127.0.0.1", port, "admin", "pw");
    // The same camera again gets an id of its own, so each start needs its own stop.
    std::string second = discovery->startPullEvents(1, "cam-uuid", "127.0.0.1", port, "admin", "pw");
    EXPECT_TRUE(std::regex_match(first, kVersion4)) << first;
    EXPECT_NE(first, second);
    discovery->stopPullEvents(first);
    discovery->stopPullEvents(second);
    discovery->stopPullEvents("unknown");
    discovery->getCameraStreams("id", "127.0.0.1", port, "admin", "pw");
    EXPECT_EQ(discovery->setIPAddress("127.0.0.1", port, "admin", "pw", "127.0.0.2", "127.0.0.254", 0), -1);
}

}  // namespace
