/*
 * Checks small pieces of state the account holds for its camera: two snapshot buffers, the upload
 * status with its file name, and the RTSP restart flag. Bytes go in by pointer and length and come
 * back as independent strings. Setting the upload status to 1 makes a new file name, which the
 * other states tried here leave alone.
 */
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/foundation/Md5.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/support/FakeClock.h"

namespace {
// The length is given because the data holds zero bytes; without it the string would end after the
// first two.
const std::string kJpegWithZeros("\xff\xd8\x00\x00\x10JFIF\x00\x01\xff\xd9", 13);
}

TEST(AccountSnapshots, BothBuffersStartEmptyAndKeepEveryByte) {
    FreshAccount account;
    EXPECT_EQ(account.getSnapshotData(), "");
    EXPECT_EQ(account.getMotionSnapshotData(), "");

    account.setSnapshotData(kJpegWithZeros.data(), static_cast<uint32_t>(kJpegWithZeros.size()));
    account.setMotionSnapshotData(kJpegWithZeros.data(), 5);
    EXPECT_EQ(account.getSnapshotData(), kJpegWithZeros);
    EXPECT_EQ(account.getMotionSnapshotData(), kJpegWithZeros.substr(0, 5));

    account.setSnapshotData(kJpegWithZeros.data(), 0);
    EXPECT_EQ(account.getSnapshotData(), "");
    // A null pointer must empty the buffer whatever the length says, without being read.
    account.setMotionSnapshotData(nullptr, 10);
    EXPECT_EQ(account.getMotionSnapshotData(), "");
}

TEST(AccountSnapshots, TheCallersBufferIsCopied) {
    FreshAccount account;
    std::string frame = kJpegWithZeros;
    account.setSnapshotData(frame.data(), static_cast<uint32_t>(frame.size()));
    frame[0] = 'X';
    std::string copy = account.getSnapshotData();
    // Changes the returned string, to show that it is not a view of the stored buffer.
    copy[1] = 'Y';
    EXPECT_EQ(account.getSnapshotData(), kJpegWithZeros);
}

// The snapshot is stored publicly readable, so its name is a fresh random UUID, never a
// digest of camera and time that anyone could work out.
TEST(AccountUploadStatus, EnteringStateOneNamesTheUploadWithAFreshUuid) {
    FakeClock clock(1714572309);
    FreshAccount account;
    strTag_Camera_Info info;
    info.iCameraId = 42;
    account.setCameraInfo(info);

    EXPECT_EQ(account.getCurUploadStatus(), 0);
    EXPECT_EQ(account.getCurUploadFileName(), "");
    account.setCurUploadStatus(1);
    const std::string name = account.getCurUploadFileName();
    EXPECT_TRUE(std::regex_match(name, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.jpg")))
        << name;
    // The digest of camera id and clock time is what a predictable name would look like.
    EXPECT_NE(name, md5("42_1714572309") + ".jpg");
    EXPECT_EQ(account.getCurUploadStatus(), 1);

    // The name must outlast the later states, so it can still be read once the upload has moved
    // on.
    for (int8_t other : {int8_t{2}, int8_t{0}}) {
        account.setCurUploadStatus(other);
        EXPECT_EQ(account.getCurUploadStatus(), other);
        EXPECT_EQ(account.getCurUploadFileName(), name);
    }
    account.setCurUploadStatus(1);
    EXPECT_NE(account.getCurUploadFileName(), name) << "same camera, same second, another name";
    EXPECT_EQ(account.getCurUploadFileName().size(), name.size());
}

TEST(AccountRestartFlag, StaysSetWhenSetTwice) {
    FreshAccount account;
    EXPECT_FALSE(account.getNeedRestartRTSP());
    account.setNeedRestartRTSP(true);
    account.setNeedRestartRTSP(true);
    EXPECT_TRUE(account.getNeedRestartRTSP());
    account.setNeedRestartRTSP(false);
    EXPECT_FALSE(account.getNeedRestartRTSP());
}
