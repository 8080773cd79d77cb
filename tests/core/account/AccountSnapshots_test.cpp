#include <gtest/gtest.h>

#include <string>

#include "core/foundation/Md5.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/support/FakeClock.h"

namespace {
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
    account.setMotionSnapshotData(nullptr, 10);
    EXPECT_EQ(account.getMotionSnapshotData(), "");
}

TEST(AccountSnapshots, TheCallersBufferIsCopied) {
    FreshAccount account;
    std::string frame = kJpegWithZeros;
    account.setSnapshotData(frame.data(), static_cast<uint32_t>(frame.size()));
    frame[0] = 'X';
    std::string copy = account.getSnapshotData();
    copy[1] = 'Y';
    EXPECT_EQ(account.getSnapshotData(), kJpegWithZeros);
}

TEST(AccountUploadStatus, EnteringStateOneNamesTheUploadAfterCameraAndTime) {
    FakeClock clock(1714572309);
    FreshAccount account;
    strTag_Camera_Info info;
    info.iCameraId = 42;
    account.setCameraInfo(info);

    EXPECT_EQ(account.getCurUploadStatus(), 0);
    EXPECT_EQ(account.getCurUploadFileName(), "");
    account.setCurUploadStatus(1);
    const std::string name = account.getCurUploadFileName();
    EXPECT_EQ(name, md5("42_1714572309") + ".jpg");
    EXPECT_EQ(name.size(), 36u);
    EXPECT_EQ(account.getCurUploadStatus(), 1);

    clock.advance(5);
    for (int8_t other : {int8_t{2}, int8_t{0}}) {
        account.setCurUploadStatus(other);
        EXPECT_EQ(account.getCurUploadStatus(), other);
        EXPECT_EQ(account.getCurUploadFileName(), name);
    }
    account.setCurUploadStatus(1);
    EXPECT_EQ(account.getCurUploadFileName(), md5("42_1714572314") + ".jpg");
}

TEST(AccountUploadStatus, CameraIdsAboveTheSignedRangeAreNamedUnsigned) {
    FakeClock clock(1700000000);
    FreshAccount account;
    strTag_Camera_Info info;
    info.iCameraId = 3000000000u;
    account.setCameraInfo(info);
    account.setCurUploadStatus(1);
    EXPECT_EQ(account.getCurUploadFileName(), md5("3000000000_1700000000") + ".jpg");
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
