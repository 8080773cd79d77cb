/*
 * Checks how the account's state survives on disk, how it is wiped, and what a wipe must leave
 * alone. Most cases prepare the key store or files in a scratch writable folder, run one account
 * operation, and then look at the getters, the SERVERIP and SERVERPORT globals, the store as
 * saved, or the files that remain. Stored keys have to be in place before loadData runs, since
 * that call is what turns them into account state and a link target. The reset cases share one
 * account and a counter fed by the cloud link hook, so they can also tell whether the link was
 * reset.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/account/ZWaveController.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/support/ReadOnlyFolder.h"

namespace fs = std::filesystem;

namespace {

// A saved store that is not an object gives an empty list here, so a comparison of key names fails
// or passes plainly instead of asking a non-object for members.
std::vector<std::string> memberNames(const MYJson::Value& value) {
    return value.isObject() ? value.getMemberNames() : std::vector<std::string>{};
}

// A complete stored session; cases take one part away.
void storeSession(UserDefault* store) {
    // Every value is non-zero or non-empty on purpose: a 0 or an empty string counts as a missing
    // part, and one missing part is enough to stop the restore.
    store->setIntegerForKey("Mode", 3);
    store->setIntegerForKey("UserId", 7);
    store->setStringForKey("Token", "stored-token");
    store->setStringForKey("AppserverIp", "10.1.2.3");
    store->setIntegerForKey("AppserverPort", 8088);
}

}  // namespace

// ---- loadData ----

TEST_F(AccountOnDisk, EmptyStoreRestoresNothingAndRepairsTheRegistrationPort) {
    // The global outlives a test, so a marker value is set first; finding it again afterwards
    // shows that loadData left the link target alone.
    SERVERIP = "before";
    FreshAccount account;
    account.loadData();
    EXPECT_EQ(account.getAddrId(), 0u);
    EXPECT_EQ(account.getServerRSAKey(), "");
    EXPECT_EQ(account.getUuid(), "");
    EXPECT_EQ(account.getRegisterServerIp(), "");
    EXPECT_EQ(account.getLoginStep(), -1);
    EXPECT_FALSE(account.getIsLogin());
    EXPECT_TRUE(account.getIsSendUDP());
    EXPECT_EQ(SERVERIP, "before");
    // Nothing stored this key, so the 18004 in the saved file was put there by loadData; a port
    // that is already stored, such as 9000 in the next case, is kept.
    EXPECT_EQ(savedStore()["RegisterserverPort"].asInt(), 18004);
}

TEST_F(AccountOnDisk, CompleteStoredSessionPointsTheLinkAtItsAppServer) {
    storeSession(store());
    store()->setIntegerForKey("SRC", 4242);
    store()->setStringForKey("ServerRSAKey", "-----BEGIN PUBLIC KEY-----");
    store()->setStringForKey("uuid", "hub-uuid");
    store()->setStringForKey("RegisterserverIp", "192.0.2.1");
    store()->setIntegerForKey("RegisterserverPort", 9000);
    FreshAccount account;
    account.loadData();
    // The restored server address is handed over through these two globals, not through a getter
    // on the account.
    EXPECT_EQ(SERVERIP, "10.1.2.3");
    EXPECT_EQ(SERVERPORT, 8088);
    EXPECT_TRUE(account.getIsLogin());
    // A restored session shows three signs together: login step 10 instead of -1, the login flag
    // set, and UDP sending switched off.
    EXPECT_EQ(account.getLoginStep(), 10);
    EXPECT_FALSE(account.getIsSendUDP());
    // The stored user id, token and mode are read by the sign-in itself, not copied in.
    EXPECT_EQ(account.getUserId(), -1);
    EXPECT_EQ(account.getToken(), "");
    EXPECT_EQ(account.getCurMode(), 0);
    EXPECT_EQ(account.getAddrId(), 4242u);
    EXPECT_EQ(account.getServerRSAKey(), "-----BEGIN PUBLIC KEY-----");
    EXPECT_EQ(account.getUuid(), "hub-uuid");
    EXPECT_EQ(account.getRegisterServerIp(), "192.0.2.1");
    EXPECT_EQ(store()->getIntegerForKey("RegisterserverPort"), 9000);
}

TEST_F(AccountOnDisk, AppServerPortKeepsItsLowSixteenBits) {
    storeSession(store());
    // 83536 is 65536 + 18000, so cutting it to 16 bits leaves 18000, and the session still counts
    // as complete.
    store()->setIntegerForKey("AppserverPort", 83536);
    FreshAccount account;
    account.loadData();
    EXPECT_EQ(SERVERPORT, 18000);
    EXPECT_EQ(account.getLoginStep(), 10);
}

TEST_F(AccountOnDisk, NegativeStoredAddressIdReadsAsUnsigned) {
    // The store holds signed integers while the address id is unsigned: -1 has all 32 bits set,
    // which reads back as 4294967295.
    store()->setIntegerForKey("SRC", -1);
    FreshAccount account;
    account.loadData();
    EXPECT_EQ(account.getAddrId(), 4294967295u);
}

struct MissingPart {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing; one with a
    // capture would not convert.
    void (*remove)(UserDefault*);
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// messages; without it a failure would show the raw bytes of the struct.
void PrintTo(const MissingPart& c, std::ostream* os) { *os << c.name; }

class SessionWithAPartMissing : public AccountOnDisk, public ::testing::WithParamInterface<MissingPart> {};

TEST_P(SessionWithAPartMissing, IsNotRestored) {
    storeSession(store());
    GetParam().remove(store());
    // Earlier cases may have moved both globals, so known values are set here before checking that
    // an incomplete session leaves them unchanged.
    SERVERIP = "before";
    SERVERPORT = 18004;
    FreshAccount account;
    account.loadData();
    EXPECT_EQ(account.getLoginStep(), -1);
    EXPECT_FALSE(account.getIsLogin());
    EXPECT_TRUE(account.getIsSendUDP());
    EXPECT_EQ(SERVERIP, "before");
    EXPECT_EQ(SERVERPORT, 18004);
}

// A part is taken away by storing 0 or an empty string, not by deleting its key, so these cases
// pin down that such values are treated as absent. The name generator yields names like
// SessionWithAPartMissing.IsNotRestored/WithoutToken.
INSTANTIATE_TEST_SUITE_P(
    Parts, SessionWithAPartMissing,
    ::testing::Values(MissingPart{"Mode", [](UserDefault* s) { s->setIntegerForKey("Mode", 0); }},
                      MissingPart{"UserId", [](UserDefault* s) { s->setIntegerForKey("UserId", 0); }},
                      MissingPart{"Token", [](UserDefault* s) { s->setStringForKey("Token", ""); }},
                      MissingPart{"AppserverIp", [](UserDefault* s) { s->setStringForKey("AppserverIp", ""); }},
                      MissingPart{"AppserverPort", [](UserDefault* s) { s->setIntegerForKey("AppserverPort", 0); }}),
    [](const ::testing::TestParamInfo<MissingPart>& info) { return std::string("Without") + info.param.name; });

struct SerialCase {
    const char* name;
    const char* serial;  // null: the global is unset
    // The text before the first dash, or the whole serial when it has no dash.
    const char* model;
    bool skipZwave;
};

void PrintTo(const SerialCase& c, std::ostream* os) { *os << c.name; }

class SerialNumbers : public AccountOnDisk, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(SerialNumbers, GiveTheModelBeforeTheFirstDash) {
    setSerial(GetParam().serial);
    FreshAccount account;
    account.loadData();
    // The null check is needed because comparing a std::string with a null pointer is undefined;
    // an unset serial is expected to read as an empty string.
    EXPECT_EQ(account.getSerialNumber(), GetParam().serial ? GetParam().serial : "");
    EXPECT_EQ(account.getDeviceModel(), GetParam().model);
    EXPECT_EQ(account.getSkipZwaveAndChime(), GetParam().skipZwave);
    EXPECT_EQ(account.getFirmwareVersion(), CAMERA_VERSION);
}

// The skip flag follows the whole model and not a prefix of the serial: "Z46-0001-AB" gives Z46
// and true, while "Z460-1" gives Z460 and false. A leading dash leaves an empty model, so "-Z46"
// gives false even though Z46 appears in it.
INSTANTIATE_TEST_SUITE_P(
    Serials, SerialNumbers,
    ::testing::Values(SerialCase{"Z46", "Z46-0001-AB", "Z46", true}, SerialCase{"V83", "V83-12", "V83", true},
                      SerialCase{"OtherModel", "H05-1a2b", "H05", false},
                      SerialCase{"LongerPrefix", "Z460-1", "Z460", false},
                      SerialCase{"NoDash", "Z46", "Z46", true}, SerialCase{"NoDashOther", "HUB77", "HUB77", false},
                      SerialCase{"LeadingDash", "-Z46", "", false}, SerialCase{"Empty", "", "", false},
                      SerialCase{"Unset", nullptr, "", false}),
    [](const ::testing::TestParamInfo<SerialCase>& info) { return std::string(info.param.name); });

// ---- Saving and the small store operations ----

TEST_F(AccountOnDisk, SavedRegistrationComesBackAtTheNextStart) {
    FreshAccount account;
    // This id is above 2147483647, the largest signed 32-bit value, so the round trip fails if its
    // top bit is lost or misread on the way through the store.
    account.setAddrId(4000000000u);
    account.setServerRSAKey("pem text");
    account.saveSRCData();
    MYJson::Value saved = savedStore();
    EXPECT_EQ(saved["ServerRSAKey"].asString(), "pem text");

    // Dropping the store object stands in for a restart: the second account must get its values
    // from what saveSRCData wrote, not from memory.
    UserDefault::destroy();
    FreshAccount restarted;
    restarted.loadData();
    EXPECT_EQ(restarted.getAddrId(), 4000000000u);
    EXPECT_EQ(restarted.getServerRSAKey(), "pem text");
}

TEST_F(AccountOnDisk, RememberMeIsFalseUntilSetAndThenSaved) {
    FreshAccount account;
    EXPECT_FALSE(account.getIsRememberMe());
    account.setIsRememberMe(true);
    EXPECT_TRUE(account.getIsRememberMe());
    EXPECT_TRUE(savedStore()["RememberMe"].asBool());
}

TEST_F(AccountOnDisk, UserAuthCodesAreKeyedByAccountAndNumber) {
    FreshAccount account;
    account.saveUserAuthCode(2, "code-zero");
    // The key is the account id, a dash and the number. No account id has been set yet, so it
    // starts with 0; after setAccountId(1234) the same number 2 goes under "1234-2", and the code
    // of one account does not replace that of another.
    EXPECT_EQ(savedStore()["0-2"].asString(), "code-zero");
    account.setAccountId(1234);
    account.saveUserAuthCode(2, "code-1234");
    EXPECT_EQ(savedStore()["1234-2"].asString(), "code-1234");
    EXPECT_EQ(account.getUserAuthCode(2), "code-1234");
    EXPECT_EQ(account.getUserAuthCode(3), "");
}

// The status has to be the string "success"; the number 1, which the plan replies use, is refused
// here. The result has to be an object, so an array fails even with the right status.
TEST(AccountInfo, OnlyASuccessWithAnObjectResultParses) {
    FreshAccount account;
    EXPECT_TRUE(account.parseAccountInfo(R"({"status":"success","result":{"id":1}})"));
    EXPECT_FALSE(account.parseAccountInfo(R"({"status":"success","result":[1]})"));
    EXPECT_FALSE(account.parseAccountInfo(R"({"status":1,"result":{}})"));
    EXPECT_FALSE(account.parseAccountInfo("not json"));
}

// ---- The account reset ----

class AccountReset : public AccountOnDisk {
protected:
    void SetUp() override {
        AccountOnDisk::SetUp();
        // The hook is set on the class and not on one account, so each test installs its own,
        // counting into its own fixture. It goes in after the base SetUp.
        AccountData::setCloudLinkResetHook([this] { ++m_linkResets; });
    }
    // An account that is linked and signed in, with keys and settings of every kind.
    void linkAccount() {
        // The values set here differ from those the reset is expected to leave, so a member that
        // the reset skips shows up in the checks.
        m_account.setAccountId(1234);
        m_account.setUserId(7);
        m_account.setAccountName("name");
        m_account.setEmail("a@b.c");
        m_account.setPassword("secret");
        // The length is passed because the key holds a zero byte; built from the literal alone,
        // the string would end after its first byte.
        m_account.setAESKey(std::string("\x01\x00\x02", 3));
        m_account.setAddrId(99);
        m_account.setServerRSAKey("pem");
        m_account.setToken("token");
        m_account.setIsAlarm(true);
        m_account.setCameraKey(std::string(16, '\x07'));
        m_account.setIsSendUDP(false);
        m_account.setIsLogin(true);
        m_account.setSocketId("sock");
        m_account.setRegisterServerIp("192.0.2.9");
        m_account.setDeviceToken("devtok");
        m_account.setLoginStep(12);
        m_account.setAuthKey("auth-key");
        m_account.setServerKey("server-key");
        m_account.setTimezone("Europe/Oslo");
        m_account.setSerialNumber("H05-1");
        m_account.setIceServers("[{}]");
        m_account.setFirstRun(false);
    }

    FreshAccount m_account;
    int m_linkResets = 0;
};

TEST_F(AccountReset, ClearsTheAccountAndKeepsTheHubsOwnSettings) {
    linkAccount();
    m_account.resetAccountData();
    EXPECT_EQ(m_account.getAccountId(), 0);
    EXPECT_EQ(m_account.getUserId(), -1);
    EXPECT_EQ(m_account.getAccountName(), "");
    EXPECT_EQ(m_account.getEmail(), "");
    EXPECT_EQ(m_account.getPassword(), "");
    EXPECT_EQ(m_account.getAESKey(), "");
    EXPECT_EQ(m_account.getAddrId(), 0u);
    EXPECT_EQ(m_account.getServerRSAKey(), "");
    EXPECT_EQ(m_account.getToken(), "");
    EXPECT_FALSE(m_account.getIsAlarm());
    EXPECT_EQ(m_account.getCameraKey(), "11");
    EXPECT_TRUE(m_account.getIsSendUDP());
    EXPECT_FALSE(m_account.getIsLogin());
    EXPECT_EQ(m_account.getSocketId(), "");
    EXPECT_EQ(m_account.getRegisterServerIp(), "");
    EXPECT_EQ(m_account.getDeviceToken(), "");
    // A reset leaves step 0, which is not the -1 seen after a start that restored no session.
    EXPECT_EQ(m_account.getLoginStep(), 0);
    EXPECT_EQ(m_account.getCurMode(), 0);
    // Left as they were.
    EXPECT_EQ(m_account.getAuthKey(), "auth-key");
    EXPECT_EQ(m_account.getServerKey(), "server-key");
    EXPECT_EQ(m_account.getTimezone(), "Europe/Oslo");
    EXPECT_EQ(m_account.getSerialNumber(), "H05-1");
    EXPECT_EQ(m_account.getIceServers(), "[{}]");
    EXPECT_FALSE(m_account.getFirstRun());
    EXPECT_EQ(m_linkResets, 1);
}

TEST_F(AccountReset, SavedStoreHoldsOnlyTheBoxNetworkAndTheUuid) {
    storeSession(store());
    // These stand for keys of other kinds, among them a user auth code under "1234-2". The reset
    // has to drop keys it was not told about, not just the session's.
    for (const char* key : {"SRC", "RegisterserverPort", "isNoFirstRun", "1234-2"}) store()->setIntegerForKey(key, 1);
    store()->setStringForKey("box_network", "{\"eth0\":\"dhcp\"}");
    store()->setStringForKey("uuid", "stored-uuid");
    store()->flush();
    // The store and the account hold different uuids, so the check below shows which one wins: the
    // account's value is saved, and the stored one is overwritten.
    m_account.setUuid("hub-uuid");
    m_account.resetAccountData();
    MYJson::Value saved = savedStore();
    EXPECT_EQ(memberNames(saved), (std::vector<std::string>{"box_network", "uuid"}));
    EXPECT_EQ(saved["box_network"].asString(), "{\"eth0\":\"dhcp\"}");
    EXPECT_EQ(saved["uuid"].asString(), "hub-uuid");
}

TEST_F(AccountReset, KeepsTheHubsZWaveNetworkKey) {
    storeSession(store());
    const std::string key = "0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10";
    store()->setStringForKey(kZWaveNetworkKeySetting, key);
    store()->flush();
    m_account.setUuid("hub-uuid");
    m_account.resetAccountData();
    MYJson::Value saved = savedStore();
    // The key name is spelled out here and not taken from the constant, so renaming the setting,
    // which would orphan keys already saved on hubs, fails this case. No box network was stored,
    // so none appears.
    EXPECT_EQ(memberNames(saved), (std::vector<std::string>{"ZWaveNetworkKey", "uuid"}));
    EXPECT_EQ(saved[kZWaveNetworkKeySetting].asString(), key);
}

TEST_F(AccountReset, TheBackupKeepsNoTraceOfTheResetAccount) {
    storeSession(store());
    store()->flush();
    // A change between the two flushes gives the second one something new to write, which pushes
    // the file holding the session into the backup.
    store()->setIntegerForKey("SRC", 1);
    store()->flush();  // the backup now holds the session
    m_account.resetAccountData();
    for (const char* file : {"userdefault.cfg", "userdefault.cfg.bk"}) {
        std::ifstream in(m_writable + file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // An absent or unreadable file would also read as empty text, and the searches below would
        // then pass without proving anything.
        ASSERT_FALSE(text.empty()) << file;
        EXPECT_EQ(text.find("stored-token"), std::string::npos) << file;
        EXPECT_EQ(text.find("10.1.2.3"), std::string::npos) << file;
    }
    EXPECT_TRUE(store()->verifies());
}

// With no box network stored and no uuid on the account, the reset omits both keys; it does not
// save them as empty strings.
TEST_F(AccountReset, EmptyBoxNetworkAndUuidLeaveAnEmptyStore) {
    storeSession(store());
    store()->flush();
    m_account.resetAccountData();
    EXPECT_EQ(memberNames(savedStore()), std::vector<std::string>{});
}

TEST_F(AccountReset, RemovesOnlyTheRegularFilesDirectlyInStorage) {
    writeFile("local_storage/storage/a.mp4");
    writeFile("local_storage/storage/name with space.dat");
    writeFile("local_storage/storage/sub/inner.mp4");
    writeFile("local_storage/keep.mp4");
    writeFile("other.txt");
    fs::create_directories(m_scratch.path() / "writable");  // the path cut at its space
    // The writable folder has a space in its name. This file sits where a path cut at that space
    // would lead, so it disappears if the path is ever split.
    std::string outside = m_scratch.write("writable/outside.txt", "x");
    // The link lies directly in the storage folder but is not itself a regular file, so both it
    // and its target have to survive.
    fs::create_symlink(outside, fs::path(m_writable) / "local_storage/storage/link");

    m_account.resetAccountData();
    EXPECT_FALSE(exists("local_storage/storage/a.mp4"));
    EXPECT_FALSE(exists("local_storage/storage/name with space.dat"));
    EXPECT_TRUE(exists("local_storage/storage/sub/inner.mp4"));
    EXPECT_TRUE(exists("local_storage/keep.mp4"));
    EXPECT_TRUE(exists("other.txt"));
    EXPECT_TRUE(fs::exists(outside));
    EXPECT_TRUE(fs::is_symlink(fs::path(m_writable) / "local_storage/storage/link"));
}

TEST_F(AccountReset, CompletesWithoutAStorageFolder) {
    m_account.resetAccountData();
    EXPECT_EQ(m_account.getLoginStep(), 0);
    EXPECT_EQ(m_linkResets, 1);
}

// The storage folder turns read-only under the reset (a read-only bind mount, which binds
// root too): the file stays and the reset still completes.
TEST_F(AccountReset, LeavesFilesThatCannotBeRemoved) {
    writeFile("local_storage/storage/locked.mp4");
    const fs::path folder = fs::path(m_writable) / "local_storage/storage";
    // The order matters: the values 0, 1 and 2 travel as an int, and the failure message below
    // explains 1 and 2 by number.
    enum Outcome { kKept, kRemoved, kUnfinished };
    std::optional<int> outcome = ReadOnlyFolder::run(folder.string(), [this] {
        m_account.resetAccountData();
        if (!exists("local_storage/storage/locked.mp4")) return kRemoved;
        return m_account.getLoginStep() == 0 ? kKept : kUnfinished;
    });
    if (!outcome) {
        // No mount namespace here: permissions still bind anyone but root.
        if (geteuid() == 0) GTEST_SKIP() << "neither a mount namespace nor permissions can stop root here";
        // Deleting a file needs write permission on its folder. Read and execute stay, so the
        // reset can still list the file and try to remove it.
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        m_account.resetAccountData();
        // The permissions come back before any check, so that the scratch folder can be cleaned up
        // whatever the outcome.
        fs::permissions(folder, fs::perms::owner_all);
        outcome = !exists("local_storage/storage/locked.mp4") ? kRemoved
                  : m_account.getLoginStep() == 0            ? kKept
                                                             : kUnfinished;
    }
    EXPECT_EQ(*outcome, kKept) << "1: the file was removed, 2: the reset did not complete";
    EXPECT_TRUE(exists("local_storage/storage/locked.mp4"));
}

TEST_F(AccountReset, WithoutALinkHookTheResetStillCompletes) {
    // This takes out the counting hook that SetUp installed, so the counter stays at 0 and the
    // reset has to cope with having nothing to call.
    AccountData::setCloudLinkResetHook(nullptr);
    linkAccount();
    m_account.resetAccountData();
    EXPECT_EQ(m_account.getLoginStep(), 0);
    EXPECT_EQ(m_linkResets, 0);
}

// ---- Removing the cache and settings for a new provisioning ----

TEST_F(AccountOnDisk, CacheAndSettingsGoWithoutTouchingTheirNeighbours) {
    writeFile("cache/a/b.bin");
    writeFile("cache/top.bin");
    writeFile("userdefault.cfg", "{}");
    writeFile("userdefault.cfg.bk", "{}");
    // cache2 and userdefault.cfg.bk begin with the names being removed, so a removal by prefix or
    // wildcard would take them too.
    writeFile("cache2/keep.bin");
    // This is the cache folder that a path cut at its space would name; the file in it has to
    // stay.
    fs::create_directories(m_scratch.path() / "writable" / "cache");
    std::string sibling = m_scratch.write("writable/cache/keep.bin", "x");

    AccountData::removeCacheAndSettings();
    EXPECT_FALSE(exists("cache"));
    EXPECT_FALSE(exists("userdefault.cfg"));
    EXPECT_TRUE(exists("userdefault.cfg.bk"));
    EXPECT_TRUE(exists("cache2/keep.bin"));
    EXPECT_TRUE(fs::exists(sibling));

    // Nothing left to remove is no failure.
    AccountData::removeCacheAndSettings();
    EXPECT_FALSE(exists("cache"));
}
