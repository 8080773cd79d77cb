// An account camera named at a new address by a discovery answer: moved only after the
// device there showed the identity learnt at the account's address while the old address is
// silent; a refusal is not asked again for a while; one check per camera waits at a time.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "app/base/Camera.h"
#include "app/base/Hub.h"
#include "app/camera/CameraList.h"
#include "app/camera/CameraMoveCheck.h"
#include "app/camera/UpdateListener.h"
#include "tests/support/FakeClock.h"

namespace {

// Devices by host: the identity each answers with ("" for none), and every question asked.
class Devices {
public:
    void set(const std::string& host, const std::string& identity) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_identities[host] = identity;
    }
    std::string identify(const std::string& host, int port, const CameraMoveCheck::Login& login) {
        std::lock_guard<std::mutex> lock(m_mutex);
        asked.push_back(host + ":" + std::to_string(port) + " " + login.user);
        auto found = m_identities.find(host);
        return found == m_identities.end() ? "" : found->second;
    }
    CameraMoveCheck::Identify function() {
        return [this](const std::string& host, int port, const CameraMoveCheck::Login& login) {
            return identify(host, port, login);
        };
    }
    std::vector<std::string> questions() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return asked;
    }

private:
    std::mutex m_mutex;
    std::map<std::string, std::string> m_identities;
    std::vector<std::string> asked;
};

class Updates : public UpdateListener {
public:
    void onCameraAdded(std::shared_ptr<Camera>) override {}
    void onCameraUpdated(std::shared_ptr<Camera> camera) override { updated.push_back(camera->ip_address.str()); }
    void onCameraRemoved(std::shared_ptr<Camera>) override {}
    void onCameraEvent(String, JSONObject) override {}
    std::vector<std::string> updated;  // under the registry's lock
};

struct MoveCase {
    const char* name;
    const char* atOldBefore;  // identity at the account's address when the camera is added
    const char* atOldLater;   // ... when the discovery answer comes
    const char* atNew;        // identity at the reported address
    bool moves;
    friend void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.name; }
};

class CameraMove : public ::testing::TestWithParam<MoveCase> {
protected:
    Camera accountCamera() {
        Camera c;
        c.id = 5;
        c.name = "Door";
        c.ip_address = "10.0.0.5";
        c.http_port = 8080;
        c.mac_address = "4419B60A1B2C";
        c.username = "admin";
        c.password = "secret";
        return c;
    }
    Camera report(const char* ip) {
        Camera c;
        c.mac_address = "4419B60A1B2C";
        c.ip_address = ip;
        c.http_port = 80;
        return c;
    }
    std::string listedAddress() {
        std::lock_guard<std::recursive_mutex> guard(list.getLock());
        return list.getCameras().front()->ip_address.str();
    }

    FakeClock clock;
    Hub hub;
    Devices devices;
    CameraList list{hub};
    Updates updates;
};

TEST_P(CameraMove, TheAddressChangesOnlyAfterTheProof) {
    const MoveCase& c = GetParam();
    list.useMoveCheck(devices.function());
    list.addListener(&updates);
    devices.set("10.0.0.5", c.atOldBefore);
    ASSERT_TRUE(list.addCamera(accountCamera()));
    list.moveCheck()->drain();
    devices.set("10.0.0.5", c.atOldLater);
    devices.set("10.0.0.9", c.atNew);

    // The report itself changes nothing; the check's worker may move the camera later.
    EXPECT_FALSE(list.updateCamera(report("10.0.0.9")));
    list.moveCheck()->drain();
    EXPECT_EQ(listedAddress(), c.moves ? "10.0.0.9" : "10.0.0.5");
    EXPECT_EQ(updates.updated, c.moves ? std::vector<std::string>{"10.0.0.9"} : std::vector<std::string>{});
    // Asked with the login (as a digest) at the account's port, then at the reported one.
    const std::vector<std::string> questions = devices.questions();
    ASSERT_FALSE(questions.empty());
    EXPECT_EQ(questions.front(), "10.0.0.5:8080 admin");
    if (c.moves) {
        EXPECT_EQ(questions.back(), "10.0.0.9:80 admin");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Proofs, CameraMove,
    ::testing::Values(MoveCase{"MovedCameraShowsTheLearntSerial", "SN-1", "", "SN-1", true},
                      MoveCase{"SpoofWhileTheCameraStillAnswers", "SN-1", "SN-1", "SN-1", false},
                      MoveCase{"OtherDeviceAtTheNewAddress", "SN-1", "", "SN-2", false},
                      MoveCase{"NothingAnswersAtTheNewAddress", "SN-1", "", "", false},
                      MoveCase{"IdentityNeverLearnt", "", "", "SN-1", false}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });

TEST_F(CameraMove, WithoutACheckTheAnswerIsIgnored) {
    ASSERT_TRUE(list.addCamera(accountCamera()));
    EXPECT_FALSE(list.updateCamera(report("10.0.0.9")));
    EXPECT_EQ(listedAddress(), "10.0.0.5");
}

TEST_F(CameraMove, ADiscoveredCameraMovesFreely) {
    list.useMoveCheck(devices.function());
    Camera found = report("10.0.0.7");
    ASSERT_TRUE(list.addCamera(found));
    EXPECT_TRUE(list.updateCamera(report("10.0.0.9")));
    EXPECT_EQ(listedAddress(), "10.0.0.9");
    list.moveCheck()->drain();
    EXPECT_TRUE(devices.questions().empty());
}

TEST_F(CameraMove, ARefusedMoveIsNotAskedAgainUntilTheRetryTime) {
    list.useMoveCheck(devices.function());
    devices.set("10.0.0.5", "SN-1");
    ASSERT_TRUE(list.addCamera(accountCamera()));
    list.moveCheck()->drain();
    const size_t learnt = devices.questions().size();
    for (int i = 0; i < 20; ++i) {
        list.updateCamera(report("10.0.0.9"));
        list.moveCheck()->drain();
    }
    EXPECT_EQ(devices.questions().size(), learnt + 1) << "one check, refused: the camera still answers";
    clock.advance(CameraMoveCheck::kRetryMs / 1000.0 + 1);
    list.updateCamera(report("10.0.0.9"));
    list.moveCheck()->drain();
    EXPECT_EQ(devices.questions().size(), learnt + 2);
}

TEST(CameraMoveQueue, OneCheckPerCameraWaitsAndTheQueueIsBounded) {
    std::mutex gate;
    std::unique_lock<std::mutex> held(gate);
    int asked = 0;
    CameraMoveCheck check(
        [&](const std::string&, int, const CameraMoveCheck::Login&) {
            std::lock_guard<std::mutex> wait(gate);
            ++asked;
            return std::string();
        },
        [](int, const std::string&, const std::string&) {});
    // The first job holds the worker; then one camera's checks fold into one.
    check.learn(1, "10.0.0.1", 80, {});
    for (int i = 0; i < 50; ++i) check.check(2, "10.0.0.2", 80, "10.0.1." + std::to_string(i), 80, {});
    for (int id = 3; id < 3 + 2 * static_cast<int>(CameraMoveCheck::kMaxJobs); ++id)
        check.check(id, "10.0.0.3", 80, "10.0.2.1", 80, {});
    held.unlock();
    check.drain();
    // Each check asks the old address (silent) and stops: its identity is not known.
    EXPECT_LE(asked, 1 + static_cast<int>(CameraMoveCheck::kMaxJobs));
    EXPECT_GE(asked, 2);
}

}  // namespace
