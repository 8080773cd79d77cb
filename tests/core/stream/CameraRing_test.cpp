// The camera buffer's shared ring: positions map to the right bytes across the block's end
// and after a rewind.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "core/stream/CameraRing.h"

namespace {

class Ring : public ::testing::Test {
protected:
    uint64_t put(const std::string& bytes) {
        return ring.append(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::string at(uint64_t position, size_t count) {
        std::string out(count, '\0');
        ring.copyOut(position, reinterpret_cast<uint8_t*>(out.data()), count);
        return out;
    }

    CameraRing ring{1000};
};

TEST_F(Ring, RecordsComeBackAcrossTheBlocksEndAndAfterARewind) {
    ASSERT_TRUE(ring.ready());
    uint64_t last = 0;
    for (int i = 0; i < 12; ++i) {  // about three times round the block
        const std::string bytes = std::to_string(i) + std::string(200 + i, static_cast<char>('a' + i));
        const uint64_t next = ring.nextRecord();
        const uint64_t position = put(bytes);
        EXPECT_EQ(position, next) << i;
        EXPECT_GE(position, last) << i;
        EXPECT_EQ(at(position, bytes.size()), bytes) << i;
        EXPECT_EQ(ring.end(), position + bytes.size());
        last = position;
    }
    ring.rewind();
    EXPECT_GE(ring.end(), last);
    const uint64_t position = put("after the rewind");
    EXPECT_EQ(at(position, 16), "after the rewind");
}

}  // namespace
