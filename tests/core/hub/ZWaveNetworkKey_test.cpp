// The Z-Wave network key the start root hands the controller: the owner's setting; a random key
// made and kept for a hub with no network yet; the build's key only for a network already made
// under it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/hub/HubSessionPort.h"
#include "core/zwave/Pelwave.h"
#include "tests/core/account/AccountFixture.h"
#include "tests/support/LogCapture.h"

namespace {

const std::string kOwn = "0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0b, 0x0C, 0x0D, 0x0E, 0x0F, 0xFF";

enum class Folder { Missing, Empty, WithNetwork };
enum class Expect { Setting, Fresh, Built };

struct KeyCase {
    const char* name;
    std::string setting;
    Folder folder;
    Expect expect;
};

void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }

class ZWaveNetworkKey : public AccountOnDisk, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(ZWaveNetworkKey, IsChosenByTheSettingAndTheNetworkFolder) {
    const KeyCase& c = GetParam();
    if (!c.setting.empty()) store()->setStringForKey(Pel::Pelwave::kNetworkKeySetting, c.setting);
    if (c.folder == Folder::Empty) std::filesystem::create_directories(m_writable + "zwave_config");
    if (c.folder == Folder::WithNetwork) writeFile("zwave_config/ozwcache_0xc0de5eed.xml", "<Driver/>");
    LogCapture logs;
    const std::string key = HubSessionPort::zwaveNetworkKey();
    switch (c.expect) {
        case Expect::Setting:
            EXPECT_EQ(key, c.setting);
            break;
        case Expect::Built:
            EXPECT_EQ(key, Pel::Pelwave::defaultNetworkKey());
            EXPECT_EQ(store()->getStringForKey(Pel::Pelwave::kNetworkKeySetting), c.setting) << "nothing kept";
            break;
        case Expect::Fresh: {
            EXPECT_EQ(Pel::Pelwave::networkKey(key), key) << "a key the library reads";
            EXPECT_NE(key, Pel::Pelwave::defaultNetworkKey());
            EXPECT_EQ(savedStore()[Pel::Pelwave::kNetworkKeySetting].asString(), key) << "kept on disk";
            const auto mode = std::filesystem::status(m_writable + UserDefault::kFileName).permissions();
            EXPECT_EQ(mode & std::filesystem::perms::all, std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_write);
            // The network is made now: the next start takes the kept key.
            writeFile("zwave_config/ozwcache_0xc0de5eed.xml", "<Driver/>");
            EXPECT_EQ(HubSessionPort::zwaveNetworkKey(), key);
            break;
        }
    }
    for (const std::string& line : logs.lines()) EXPECT_EQ(line.find(key), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Choices, ZWaveNetworkKey,
    ::testing::Values(KeyCase{"OwnersKeyOnANewHub", kOwn, Folder::Missing, Expect::Setting},
                      KeyCase{"OwnersKeyOnAnOldNetwork", kOwn, Folder::WithNetwork, Expect::Setting},
                      KeyCase{"NoKeyNoFolder", "", Folder::Missing, Expect::Fresh},
                      KeyCase{"NoKeyEmptyFolder", "", Folder::Empty, Expect::Fresh},
                      KeyCase{"NotAKeyEmptyFolder", "secret", Folder::Empty, Expect::Fresh},
                      KeyCase{"NoKeyNetworkMadeUnderTheBuildsKey", "", Folder::WithNetwork, Expect::Built},
                      KeyCase{"NotAKeyNetworkMadeUnderTheBuildsKey", "secret", Folder::WithNetwork, Expect::Built}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ZWaveRandomKey, TwoKeysDiffer) { EXPECT_NE(Pel::Pelwave::randomNetworkKey(), Pel::Pelwave::randomNetworkKey()); }

}  // namespace
