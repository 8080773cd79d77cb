#include <gtest/gtest.h>

#include <string>

#include "core/account/AccountData.h"

namespace {

TEST(AccountTexts, MacAddrIsTheAddressIdLeastSignificantFirst) {
    AccountData* account = AccountData::getInstance();
    const uint32_t saved = account->getAddrId();
    account->setAddrId(16909060);  // 01 02 03 04
    EXPECT_EQ(account->getMacAddr(), std::string("\x04\x03\x02\x01", 4));
    account->setAddrId(0);
    EXPECT_EQ(account->getMacAddr(), std::string(4, '\0'));
    account->setAddrId(saved);
}

TEST(AccountTexts, SoundFolderFollowsTheAccount) {
    AccountData* account = AccountData::getInstance();
    EXPECT_EQ(account->getSoundPath(), "/mnt/mtd/sound/");
    account->setSound16k(true);
    EXPECT_EQ(account->getSoundPath(), "/mnt/mtd/sound/16k/");
    account->setSound16k(false);
}

}  // namespace
