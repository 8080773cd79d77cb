/*
 * Checks that the session reads its socket id, alarm flag, key and address id from the shared
 * account, and that status, audio and error reports reach the three hooks it was given. The
 * account is one instance for the whole process, so its changed values are put back.
 */
#include "core/firmware/transport/AccountSecondLinkSession.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "core/account/AccountData.h"

namespace {

TEST(AccountSecondLinkSession, ReadsTheAccountAndPostsReports) {
    AccountData* account = AccountData::getInstance();
    const std::string oldSocket = account->getSocketId();
    const bool oldAlarm = account->getIsAlarm();
    account->setSocketId("sock-account");
    account->setIsAlarm(true);
    std::mutex mutex;
    std::vector<std::string> posted;
    std::vector<int> statuses;
    size_t audioBytes = 0;
    {
        AccountSecondLinkSession session([&](int status) { statuses.push_back(status); },
                                         [&](std::string_view bytes) { audioBytes += bytes.size(); },
                                         [&](const std::string& json) {
                                             // Guards the list in case the report is posted from
                                             // another thread.
                                             std::lock_guard<std::mutex> guard(mutex);
                                             posted.push_back(json);
                                         });
        EXPECT_EQ(session.socketId(), "sock-account");
        EXPECT_TRUE(session.isAlarm());
        EXPECT_EQ(session.aesKey(), account->getAESKey());
        EXPECT_EQ(session.addrId(), account->getAddrId());
        session.setAudioStatus(1);
        session.pushAudio("abc");
        session.reportError("{\"error_type\":\"sub thread heartBeat timeout\"}");
        // Waits for the report to be posted before the session is destroyed.
        EXPECT_TRUE(session.waitIdle(5));
    }
    account->setSocketId(oldSocket);
    account->setIsAlarm(oldAlarm);
    EXPECT_EQ(statuses, (std::vector<int>{1}));
    EXPECT_EQ(audioBytes, 3u);
    ASSERT_EQ(posted.size(), 1u);
    // Only the message is looked for, so the posted text may hold more.
    EXPECT_NE(posted[0].find("sub thread heartBeat timeout"), std::string::npos);
}

TEST(AccountSecondLinkSession, EmptyHooksDropTheAudio) {
    // Passes if calling the empty hooks does not throw.
    AccountSecondLinkSession session({}, {}, [](const std::string&) {});
    session.setAudioStatus(1);
    session.pushAudio("abc");
}

}  // namespace
