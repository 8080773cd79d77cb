// The camera registry: matching, the merge rule, the removal of a discovered duplicate,
// broadcast events with the other-hub rule, listeners that call back on the same thread,
// and the one registry made when threads race on the first call.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "app/base/Camera.h"
#include "app/base/Hub.h"
#include "app/base/JSONObject.h"
#include "app/camera/CameraList.h"
#include "app/camera/UpdateListener.h"
#include "tests/app/base/CameraFields.h"
#include "tests/support/FakeClock.h"
#include "tests/support/RacedFirstCall.h"

namespace {

// Every call as "<slot> <camera name or event type>", in order, with the thread it came on.
class RecordingListener : public UpdateListener {
public:
    // The tag goes in front of the recorded calls, so two listeners' records can be told apart.
    explicit RecordingListener(std::string tag = "") : m_tag(std::move(tag)) {}

    void onCameraAdded(std::shared_ptr<Camera> camera) override { note("added", camera, onAdded); }
    void onCameraUpdated(std::shared_ptr<Camera> camera) override { note("updated", camera, onUpdated); }
    void onCameraRemoved(std::shared_ptr<Camera> camera) override { note("removed", camera, onRemoved); }
    void onCameraEvent(String type, JSONObject payload) override {
        calls.push_back(m_tag + "event " + type.str());
        threads.push_back(std::this_thread::get_id());
        // The hook runs after the call is recorded. Whatever it triggers in the registry is
        // therefore listed after the call that caused it.
        if (onEvent) onEvent(type, payload);
    }

    std::function<void(const std::shared_ptr<Camera>&)> onAdded, onUpdated, onRemoved;
    std::function<void(const String&, const JSONObject&)> onEvent;
    std::vector<std::string> calls;
    std::vector<std::thread::id> threads;

private:
    void note(const char* slot, const std::shared_ptr<Camera>& camera,
              const std::function<void(const std::shared_ptr<Camera>&)>& then) {
        // The name is copied at the time of the call. The record is live and may have been renamed
        // by a merge just before, so a camera added as "found" can show up here under its new
        // name.
        calls.push_back(m_tag + slot + " " + camera->name.str());
        threads.push_back(std::this_thread::get_id());
        // An unset std::function is skipped; calling it would throw.
        if (then) then(camera);
    }
    std::string m_tag;
};

// MAC and uuid are not set, so such a camera can match by id or address only, unless the test adds
// more.
Camera cloudCamera(int id, const char* name, const char* ip) {
    Camera c;
    c.id = id;
    c.name = name;
    c.ip_address = ip;
    return c;
}

// Id 0 is what marks a camera as known from discovery and not from the account.
Camera discovered(const char* name, const char* ip) { return cloudCamera(0, name, ip); }

std::vector<std::string> namesOf(const CameraList::Cameras& cameras) {
    std::vector<std::string> names;
    for (const auto& c : cameras) names.push_back(c->name.str());
    return names;
}

using Names = std::vector<std::string>;

class Registry : public ::testing::Test {
protected:
    // Registered before a test can add a camera, so the recorded calls start with the first one.
    Registry() { list.addListener(&listener); }

    // Finds the live record by its current name, or nullptr. After a merge that renames the
    // camera, the old name finds nothing.
    std::shared_ptr<Camera> listed(const char* name) {
        for (const auto& c : list.getCameras())
            if (c->name == name) return c;
        return nullptr;
    }

    FakeClock clock;
    Hub hub;
    CameraList list{hub};
    RecordingListener listener;
};

// ---- matching ----

struct MatchCase {
    const char* name;
    std::function<void(Camera&)> listed;
    std::function<void(Camera&)> probe;
    // Whether the two records count as the same camera. It must hold for addCamera, which refuses
    // a match, and for updateCamera, which merges into it.
    bool matches;
    friend void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }
};

class RegistryMatch : public Registry, public ::testing::WithParamInterface<MatchCase> {};

// Runs one pair of records through both entry points, so that adding and updating cannot drift
// apart in what they call the same camera.
TEST_P(RegistryMatch, AddRefusesAndUpdateMergesExactlyTheMatches) {
    const MatchCase& c = GetParam();
    Camera first;
    first.name = "listed";
    c.listed(first);
    ASSERT_TRUE(list.addCamera(first));

    Camera probe;
    probe.name = "probe";
    c.probe(probe);
    // On a match nothing is added. Otherwise the probe becomes a second record behind the first
    // one.
    EXPECT_EQ(list.addCamera(probe), !c.matches);
    EXPECT_EQ(list.getCameras().size(), c.matches ? 1u : 2u);
    // A merge stamps the listed record it went into.
    const int64_t added = list.getCameras().front()->lastSeen;
    // The fake clock has to move, else a new stamp would equal the old one and a merge could not
    // be seen.
    clock.advance(5);
    list.updateCamera(probe);
    // Where the probe was listed as a camera of its own, the update may stamp that record. The
    // front one is still the first, and its stamp must stay as it was.
    EXPECT_EQ(list.getCameras().front()->lastSeen != added, c.matches);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RegistryMatch,
    ::testing::Values(
        MatchCase{"SameId", [](Camera& c) { c.id = 5; }, [](Camera& c) { c.id = 5; }, true},
        MatchCase{"BothIdZeroNothingElse", [](Camera&) {}, [](Camera&) {}, false},
        MatchCase{"OtherId", [](Camera& c) { c.id = 5; }, [](Camera& c) { c.id = 6; }, false},
        // Two account cameras are two cameras, whatever they share (a recorder's channels).
        MatchCase{"OtherIdSameAddress",
                  [](Camera& c) {
                      c.id = 5;
                      c.ip_address = "127.0.0.1";
                  },
                  [](Camera& c) {
                      c.id = 6;
                      c.ip_address = "127.0.0.1";
                  },
                  false},
        MatchCase{"OtherIdSameMacAndUuid",
                  [](Camera& c) {
                      // Two different ids above 0 settle the matter before the other keys are
                      // looked at: even MAC and uuid together do not join them.
                      c.id = 5;
                      c.mac_address = "aa:bb";
                      c.uuid = "urn:1";
                  },
                  [](Camera& c) {
                      c.id = 6;
                      c.mac_address = "aa:bb";
                      c.uuid = "urn:1";
                  },
                  false},
        // The address rule holds where one side is known from discovery only.
        MatchCase{"AccountRecordAtADiscoveredAddress", [](Camera& c) { c.ip_address = "10.0.0.5"; },
                  [](Camera& c) {
                      // The listed side has id 0, so the differing ids do not keep the records
                      // apart and the shared address decides.
                      c.id = 6;
                      c.ip_address = "10.0.0.5";
                  },
                  true},
        MatchCase{"DiscoveryReportAtAnAccountAddress",
                  [](Camera& c) {
                      c.id = 5;
                      c.ip_address = "10.0.0.5";
                  },
                  [](Camera& c) { c.ip_address = "10.0.0.5"; }, true},
        MatchCase{"SameMacBothAuto", [](Camera& c) { c.mac_address = "aa:bb"; },
                  [](Camera& c) { c.mac_address = "aa:bb"; }, true},
        MatchCase{"SameMacListedManual",
                  [](Camera& c) {
                      // A "manual" identity on the listed side switches the MAC rule off. The next
                      // row has it on the probe's side, with the same result.
                      c.mac_address = "aa:bb";
                      c.identity = "manual";
                  },
                  [](Camera& c) { c.mac_address = "aa:bb"; }, false},
        MatchCase{"SameMacProbeManual", [](Camera& c) { c.mac_address = "aa:bb"; },
                  [](Camera& c) {
                      c.mac_address = "aa:bb";
                      c.identity = "manual";
                  },
                  false},
        MatchCase{"SameUuidBothAuto", [](Camera& c) { c.uuid = "urn:1"; }, [](Camera& c) { c.uuid = "urn:1"; }, true},
        MatchCase{"SameUuidListedManual",
                  [](Camera& c) {
                      // The uuid follows the same rule as the MAC: equal values do not match when
                      // the listed camera is "manual".
                      c.uuid = "urn:1";
                      c.identity = "manual";
                  },
                  [](Camera& c) { c.uuid = "urn:1"; }, false},
        MatchCase{"SameAddressWhateverTheIdentity",
                  [](Camera& c) {
                      // Unlike MAC and uuid, the address still matches when both sides are
                      // "manual".
                      c.ip_address = "10.0.0.5";
                      c.identity = "manual";
                  },
                  [](Camera& c) {
                      c.ip_address = "10.0.0.5";
                      c.identity = "manual";
                  },
                  true},
        MatchCase{"AddressCaseCounts", [](Camera& c) { c.ip_address = "cam.local"; },
                  [](Camera& c) { c.ip_address = "CAM.local"; }, false}),
    [](const ::testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

TEST_F(Registry, LookUpsNeverMatchEmptyOrZero) {
    Camera blank;  // id 0 and every key empty
    blank.name = "blank";
    // With this record listed, a plain comparison would find a match for 0 and for the empty
    // string. The look-ups must refuse such keys first.
    ASSERT_TRUE(list.addCamera(blank));
    EXPECT_FALSE(list.hasCameraId(0));
    EXPECT_FALSE(list.hasCameraMac(""));
    EXPECT_FALSE(list.hasCameraUuid(""));
    EXPECT_FALSE(list.hasCameraIp(""));

    Camera full = cloudCamera(5, "full", "10.0.0.5");
    full.mac_address = "aa:bb";
    full.uuid = "urn:1";
    ASSERT_TRUE(list.addCamera(full));
    EXPECT_TRUE(list.hasCameraId(5));
    EXPECT_TRUE(list.hasCameraMac("aa:bb"));
    EXPECT_TRUE(list.hasCameraUuid("urn:1"));
    EXPECT_TRUE(list.hasCameraIp("10.0.0.5"));
    EXPECT_FALSE(list.hasCameraId(6));
    // MAC addresses are compared as written, so upper case does not find lower case.
    EXPECT_FALSE(list.hasCameraMac("AA:BB"));
    EXPECT_FALSE(list.hasCameraIp("10.0.0.50"));
}

TEST_F(Registry, AddListenerReturnsTheCamerasInInsertionOrder) {
    ASSERT_TRUE(list.addCamera(discovered("a", "10.0.0.1")));
    ASSERT_TRUE(list.addCamera(discovered("b", "10.0.0.2")));
    ASSERT_TRUE(list.addCamera(discovered("c", "10.0.0.3")));
    RecordingListener late;
    // A late listener gets the cameras already listed as the return value, not as onCameraAdded
    // calls, and has to go through them itself.
    EXPECT_EQ(namesOf(list.addListener(&late)), (Names{"a", "b", "c"}));
    EXPECT_EQ(listener.calls, (Names{"added a", "added b", "added c"}));
    EXPECT_TRUE(late.calls.empty());
}

// ---- merge ----

struct MergeCase {
    const char* name;
    std::function<void(Camera&)> record;    // changes to a copy of the listed camera
    std::function<void(Camera&)> expected;  // changes to the listed camera after the merge
    // What mergeCamera returns, and whether listeners are told. It can be false although fields
    // differ afterwards, as with the identity and event row.
    bool changed;
    friend void PrintTo(const MergeCase& c, std::ostream* os) { *os << c.name; }
};

// Most fields have a value, so the test can tell a field that was kept from one that was cleared.
// Identity, event, event mode and online state stay at their defaults.
Camera listedCloudCamera() {
    Camera c = cloudCamera(5, "Door", "10.0.0.5");
    c.hub_id = 12;
    c.username = "admin";
    c.password = "secret";
    c.uuid = "urn:1";
    c.brand = "Acme";
    c.hardware = "X1";
    c.mac_address = "aa:bb";
    c.video_protocol = "rtsp";
    c.videoPath = "/main";
    c.video_url = "/main";
    c.snapshotPath = "/snap.jpg";
    c.http_port = 8080;
    c.rtsp_port = 8554;
    c.snapshot_port = 8081;
    return c;
}

// A record with every field other than the given ones.
void everythingElse(Camera& c, int id) {
    // Sets no ip_address: the rows choose it themselves, because the address has merge rules of
    // its own.
    c.id = id;
    c.hub_id = 13;
    c.name = "Gate";
    c.username = "root";
    c.password = "other";
    c.uuid = "urn:2";
    c.brand = "Other";
    c.hardware = "Y2";
    c.mac_address = "cc:dd";
    c.video_protocol = "rtmp";
    c.videoPath = "/sub";
    c.video_url = "/sub";
    c.snapshotPath = "/other.jpg";
    c.http_port = 81;
    c.rtsp_port = 555;
    c.snapshot_port = 82;
    c.privateIp = "192.168.1.1";
    c.identity = "manual";
    c.event = "image";
    c.eventMode = Camera::kEventModeImage;
    c.online = 1;
    c.isNull = true;
}

class RegistryMerge : public Registry, public ::testing::WithParamInterface<MergeCase> {};

TEST_P(RegistryMerge, TakesWhatTheRuleAllowsAndTellsOnlyOfChanges) {
    const MergeCase& c = GetParam();
    ASSERT_TRUE(list.addCamera(listedCloudCamera()));
    // The live record, taken before the merge. It stays reachable here even when the merge changes
    // its name.
    std::shared_ptr<Camera> door = listed("Door");
    // Forgets the "added Door" call, so only what the merge itself reports is left.
    listener.calls.clear();
    clock.advance(60);

    Camera record = listedCloudCamera();
    c.record(record);
    Camera expected = listedCloudCamera();
    c.expected(expected);
    // The stamp is in milliseconds: 12 s and 345678 µs give 12345. It is expected in the unchanged
    // rows as well, so being seen again is not by itself a change.
    expected.lastSeen = static_cast<int64_t>(clock.now().tv_sec) * 1000 + clock.now().tv_usec / 1000;

    // Calls the merge directly, with no matching before it. That is why a row can merge a record
    // with id 6 into camera 5.
    EXPECT_EQ(list.mergeCamera(record, door), c.changed);
    // Compares the whole record, so a field that was wrongly taken shows up as well as one that
    // was wrongly left out.
    EXPECT_EQ(cameraFields(*door), cameraFields(expected));
    if (c.changed) {
        // Listeners are called after the fields are set: in the row that renames the camera they
        // already see "Gate".
        EXPECT_EQ(listener.calls, Names{"updated " + door->name.str()});
    } else {
        EXPECT_TRUE(listener.calls.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegistryMerge,
    ::testing::Values(
        MergeCase{"DiscoverySameAddressOnlyStamps", [](Camera& c) { everythingElse(c, 0); c.ip_address = "10.0.0.5"; },
                  [](Camera&) {}, false},
        // A discovery answer proves nothing; without a move check the address stays.
        MergeCase{"DiscoveryNewAddressOfAnAccountCameraIsNotTaken",
                  [](Camera& c) {
                      // The record has id 0 and differs in every other field, yet none of it
                      // reaches the account camera, only the time stamp.
                      everythingElse(c, 0);
                      c.ip_address = "10.0.0.6";
                  },
                  [](Camera&) {}, false},
        MergeCase{"DiscoveryEmptyAddressOfAnAccountCameraIsNotTaken",
                  [](Camera& c) {
                      // The next row sends the same empty address with id 5, and there it is
                      // taken. The record's id makes the difference.
                      c.id = 0;
                      c.ip_address = "";
                  },
                  [](Camera&) {}, false},
        MergeCase{"EmptyAddressClearsIt", [](Camera& c) { c.ip_address = ""; }, [](Camera& c) { c.ip_address = ""; },
                  true},
        MergeCase{"CloudEmptyNameAndZerosKeepTheListed",
                  [](Camera& c) {
                      // An empty name or user name and a zero port or hub id mean "not given", so
                      // the listed values stay. The address is the exception, as the row above
                      // shows.
                      c.name = "";
                      c.username = "";
                      c.http_port = 0;
                      c.hub_id = 0;
                  },
                  [](Camera&) {}, false},
        MergeCase{"CloudRecordCorrectsEverythingMergeable",
                  [](Camera& c) {
                      // Even the id is replaced, from 5 to 6.
                      everythingElse(c, 6);
                      c.ip_address = "10.0.0.6";
                  },
                  [](Camera& c) {
                      // Applies the same changes as the record and then puts back the fields that
                      // a merge leaves alone.
                      everythingElse(c, 6);
                      c.ip_address = "10.0.0.6";
                      // Never merged.
                      c.privateIp = "";
                      // These are the values the listed camera had before: its defaults, not
                      // values set by the merge.
                      c.eventMode = 0;
                      c.online = -1;
                      c.isNull = false;
                  },
                  true},
        MergeCase{"CloudIdentityAndEventFromAutoAreNoChange",
                  [](Camera& c) {
                      // The listed camera still has the default identity and event, which a record
                      // with an id may replace.
                      c.identity = "manual";
                      c.event = "image";
                      c.eventMode = Camera::kEventModeImage;
                  },
                  [](Camera& c) {
                      // Both values are taken over, yet the result is "no change" and listeners
                      // hear nothing. The event mode stays as it was, although the event text now
                      // says "image".
                      c.identity = "manual";
                      c.event = "image";
                  },
                  false}),
    [](const ::testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

// The other half of the rule for identity and event: once they have left "auto", a later record
// cannot change them, here "manual" to "fixed" or "image" to "onvif".
TEST_F(Registry, SettledIdentityAndEventStay) {
    Camera settled = listedCloudCamera();
    settled.identity = "manual";
    settled.event = "image";
    ASSERT_TRUE(list.addCamera(settled));
    Camera record = listedCloudCamera();
    record.identity = "fixed";
    record.event = "onvif";
    EXPECT_FALSE(list.mergeCamera(record, listed("Door")));
    EXPECT_EQ(listed("Door")->identity.str(), "manual");
    EXPECT_EQ(listed("Door")->event.str(), "image");
}

// ---- the duplicate of several matches ----

TEST_F(Registry, DiscoveryMatchingTwoRemovesTheOneWithoutIdAfterTellingListeners) {
    ASSERT_TRUE(list.addCamera(cloudCamera(5, "cloud", "10.0.0.5")));
    Camera found = discovered("found", "10.0.0.8");
    // Gives the discovered camera a second key, so that one report can match it by uuid and the
    // account camera by address.
    found.uuid = "urn:1";
    ASSERT_TRUE(list.addCamera(found));
    // Still listed while the listeners hear of it.
    listener.onRemoved = [this](const std::shared_ptr<Camera>& camera) {
        // Looks for the same shared pointer, not for an equal camera. The listener can therefore
        // still find the record in the registry while it handles the removal.
        const auto all = list.getCameras();
        EXPECT_NE(std::find(all.begin(), all.end(), camera), all.end());
    };
    listener.calls.clear();

    Camera report = discovered("", "10.0.0.5");  // matches "cloud" by address, "found" by uuid
    report.uuid = "urn:1";
    EXPECT_TRUE(list.updateCamera(report));
    EXPECT_EQ(listener.calls, (Names{"updated found", "removed found"}));
    EXPECT_EQ(namesOf(list.getCameras()), Names{"cloud"});
}

TEST_F(Registry, CloudRecordMatchingTwoRemovesTheOneListedWithoutId) {
    ASSERT_TRUE(list.addCamera(cloudCamera(5, "cloud", "10.0.0.5")));
    ASSERT_TRUE(list.addCamera(discovered("found", "10.0.0.8")));
    listener.calls.clear();

    // Matches "cloud" by id and "found" by address; the merge gives "found" the id too,
    // which must not leave two records of camera 5.
    EXPECT_TRUE(list.updateCamera(cloudCamera(5, "Door", "10.0.0.8")));
    // Both records are merged before one is removed, hence two updates. By then both have the name
    // "Door", so the removal carries that name too, although it is the record added as "found".
    EXPECT_EQ(listener.calls, (Names{"updated Door", "updated Door", "removed Door"}));
    const auto all = list.getCameras();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all.front()->id, 5);
    // The survivor has also taken the new address, so removing the duplicate loses nothing of the
    // report.
    EXPECT_EQ(all.front()->ip_address.str(), "10.0.0.8");
}

TEST_F(Registry, OneMatchWithoutIdStaysListed) {
    ASSERT_TRUE(list.addCamera(discovered("found", "10.0.0.8")));
    // The only match takes the id and the name and becomes the account camera. There is no second
    // record, so the removal of duplicates must not touch it.
    EXPECT_TRUE(list.updateCamera(cloudCamera(5, "Door", "10.0.0.8")));
    EXPECT_EQ(namesOf(list.getCameras()), Names{"Door"});
    EXPECT_FALSE(list.updateCamera(discovered("", "10.0.0.9")));  // matches nothing
}

// ---- broadcast events ----

JSONObject cloudRecord(int id, int hubId, const char* name, const char* ip) {
    JSONObject record;
    record.put("id", id);
    record.put("hub_id", hubId);
    record.put("name", String(name));
    record.put("ip_address", String(ip));
    // The parameters are a text that itself holds JSON, not a nested object, so the registry has
    // to parse it a second time to get the brand.
    record.put("parameters", String(R"({"brand":"Acme"})"));
    return record;
}

JSONObject removal(int id) {
    JSONObject payload;
    payload.put("id", id);
    return payload;
}

TEST_F(Registry, CameraAddAndEditAddOrUpdateThenEveryListenerHearsTheEvent) {
    hub.hubId = 12;
    // The registry changes its list first and passes the event on afterwards, so a listener
    // handling CAMERA_ADD already finds the camera listed.
    list.onEventBroadcast("CAMERA_ADD", cloudRecord(5, 12, "Door", "10.0.0.5"));
    list.onEventBroadcast("CAMERA_ADD", cloudRecord(6, 0, "Yard", "10.0.0.6"));  // no hub id: taken
    list.onEventBroadcast("CAMERA_EDIT", cloudRecord(5, 12, "Front door", "10.0.0.5"));
    EXPECT_EQ(listener.calls, (Names{"added Door", "event CAMERA_ADD", "added Yard", "event CAMERA_ADD",
                                     "updated Front door", "event CAMERA_EDIT"}));
    // Shows that the parameters text was parsed and merged into the record.
    EXPECT_EQ(listed("Front door")->brand.str(), "Acme");
}

TEST_F(Registry, CameraOfAnotherHubChangesNothingAndReachesNoListener) {
    hub.hubId = 12;
    // The record names hub 13 while this hub is 12, so the camera is not added and the event is
    // not passed on.
    list.onEventBroadcast("CAMERA_ADD", cloudRecord(5, 13, "Door", "10.0.0.5"));
    ASSERT_TRUE(list.addCamera(cloudCamera(6, "Yard", "10.0.0.6")));
    listener.calls.clear();
    // Camera 6 is listed here, but the hub id in the event is what counts: the edit is dropped
    // before it can rename the camera.
    list.onEventBroadcast("CAMERA_EDIT", cloudRecord(6, 13, "Renamed", "10.0.0.6"));
    EXPECT_TRUE(listener.calls.empty());
    EXPECT_EQ(namesOf(list.getCameras()), Names{"Yard"});
}

TEST_F(Registry, CameraRemoveTakesEveryCameraWithThatIdAndIgnoresZero) {
    ASSERT_TRUE(list.addCamera(discovered("found", "10.0.0.8")));
    ASSERT_TRUE(list.addCamera(cloudCamera(5, "Door", "10.0.0.5")));
    listener.calls.clear();

    // Discovered cameras have id 0, so taking this literally would remove "found" and every other
    // discovered camera at once.
    list.onEventBroadcast("CAMERA_REMOVE", removal(0));
    list.onEventBroadcast("CAMERA_REMOVE", removal(-5));
    EXPECT_EQ(namesOf(list.getCameras()), (Names{"found", "Door"}));

    list.onEventBroadcast("CAMERA_REMOVE", removal(5));
    EXPECT_EQ(namesOf(list.getCameras()), Names{"found"});
    // The ignored removals are still passed on as events. For id 5 the camera's own removal is
    // heard before the event.
    EXPECT_EQ(listener.calls, (Names{"event CAMERA_REMOVE", "event CAMERA_REMOVE", "removed Door",
                                     "event CAMERA_REMOVE"}));
}

TEST_F(Registry, EventsReachListenersInRegistrationOrderWithoutTheLockOnTheCallingThread) {
    RecordingListener second("second ");
    list.addListener(&second);
    std::vector<bool> lockFree;
    auto probe = [&](const String&, const JSONObject&) {
        // Another thread can take the registry's lock: the caller does not hold it.
        lockFree.push_back(std::async(std::launch::async, [this] {
                               if (!list.getLock().try_lock()) return false;
                               // Unlocked on the thread that took it, as a mutex requires, and
                               // before the result is returned, so the next listener's probe finds
                               // it free.
                               list.getLock().unlock();
                               return true;
                           }).get());
    };
    listener.onEvent = probe;
    second.onEvent = probe;

    JSONObject payload;
    payload.put("status", 1);
    // An event that is not about cameras changes nothing in the list but still reaches the
    // listeners.
    list.onEventBroadcast("LINK_ACCOUNT", payload);
    EXPECT_EQ(listener.calls, Names{"event LINK_ACCOUNT"});
    EXPECT_EQ(second.calls, Names{"second event LINK_ACCOUNT"});
    // One entry for each listener: the lock is free during both calls, not just the first.
    EXPECT_EQ(lockFree, (std::vector<bool>{true, true}));
    // The listener ran on the caller's own thread, so the event has been handled by the time
    // onEventBroadcast returns.
    EXPECT_EQ(listener.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
}

TEST_F(Registry, ListenerCallsTheRegistryBackFromAnUpdateOnTheSameThread) {
    ASSERT_TRUE(list.addCamera(cloudCamera(5, "Door", "10.0.0.5")));
    bool sawNewAddress = false;
    listener.onUpdated = [&](const std::shared_ptr<Camera>& camera) {
        // The merged address must already be found by a look-up while the callback runs.
        sawNewAddress = list.hasCameraIp(camera->ip_address);
        // A second camera added from inside the callback, as the camera engine might.
        if (camera->name == "Door") list.addCamera(discovered("Neighbour", "10.0.0.7"));
    };
    listener.calls.clear();
    listener.threads.clear();
    // The empty name keeps "Door" and the new address makes it a change, so exactly one update is
    // sent.
    EXPECT_TRUE(list.updateCamera(cloudCamera(5, "", "10.0.0.6")));
    EXPECT_TRUE(sawNewAddress);
    // The addition made inside the callback is recorded second because the listener notes a call
    // before it runs the hook.
    EXPECT_EQ(listener.calls, (Names{"updated Door", "added Neighbour"}));
    EXPECT_EQ(listener.threads, (std::vector<std::thread::id>(2, std::this_thread::get_id())));
    EXPECT_EQ(namesOf(list.getCameras()), (Names{"Door", "Neighbour"}));
}

// Threads adding, merging and reading at once: every camera listed once, every notice heard
// (notices run under the registry's lock, so the recording listener needs none).
TEST_F(Registry, ThreadsAddMergeAndReadTogether) {
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < kEach; ++i) {
                const std::string ip = "10." + std::to_string(t) + ".0." + std::to_string(i);
                Camera camera = discovered("cam", ip.c_str());
                // The MAC keeps the first address in it and stays the same, so the record can be
                // found again after the address changes.
                camera.mac_address = String("mac-" + ip);
                EXPECT_TRUE(list.addCamera(camera));
                // Found again by MAC, at a new address.
                camera.ip_address = String("20." + std::to_string(t) + ".0." + std::to_string(i));
                EXPECT_TRUE(list.updateCamera(camera));
                EXPECT_TRUE(list.hasCameraIp(camera.ip_address));
                // Held through the whole loop: the listed records are shared and live, and another
                // thread could otherwise merge into one while its address is being read.
                std::lock_guard<std::recursive_mutex> guard(list.getLock());
                for (const auto& listed : list.getCameras()) EXPECT_FALSE(listed->ip_address.isEmpty());
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // 4 threads with 50 cameras each make 200. More would mean that an update was listed as a new
    // camera, fewer that an addition was lost.
    EXPECT_EQ(list.getCameras().size(), static_cast<size_t>(kThreads * kEach));
    // One addition and one update for each camera make 400 calls. They are read without a lock
    // only after all threads have been joined.
    EXPECT_EQ(listener.calls.size(), static_cast<size_t>(2 * kThreads * kEach));
}

// Run in a fresh process of its own, where the registry does not exist yet.
TEST(CameraRegistry, FirstCallRacedByEightThreadsMakesOneRegistry) {
    // In this style the death test runs the test program again for the child process, so a
    // registry made earlier in this process does not exist there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child reports its result through the exit code: 0 if the racing calls shared one object,
    // 1 if not.
    EXPECT_EXIT(std::exit(racedFirstCallsShareOneObject(&CameraList::getInstance) ? 0 : 1),
                ::testing::ExitedWithCode(0), "");
}

}  // namespace

namespace {

// A flood of found cameras stops at the bound; the account's cameras are always listed.
TEST_F(Registry, FoundCamerasStopAtTheBoundAndAccountCamerasAreAlwaysListed) {
    // A small bound lets five additions cross it: the first three are accepted, the fourth and
    // fifth refused.
    list.setDiscoveredLimit(3);
    for (int i = 1; i <= 5; ++i)
        EXPECT_EQ(list.addCamera(discovered("found", ("10.0.0." + std::to_string(i)).c_str())), i <= 3) << i;
    // The bound is already reached, but this camera has an id, so it is listed all the same.
    EXPECT_TRUE(list.addCamera(cloudCamera(7, "Door", "10.0.1.7")));
    // Three discovered cameras and one from the account.
    EXPECT_EQ(list.getCameras().size(), 4u);
    EXPECT_EQ(listener.calls.size(), 4u) << "refused cameras reach no listener";
    list.setDiscoveredLimit(CameraList::kDefaultDiscoveredLimit);
    // The address refused earlier is accepted once the bound is higher, so a refusal is not
    // remembered.
    EXPECT_TRUE(list.addCamera(discovered("found", "10.0.0.4")));
}

}  // namespace

namespace {

struct LimitRow {
    const char* name;
    int setting;
    size_t limit;
    friend void PrintTo(const LimitRow& row, std::ostream* os) { *os << row.name; }
};

class DiscoveredLimitSetting : public ::testing::TestWithParam<LimitRow> {};

// The rows test both ends of the range: 1 and 4096 are used as they are, while 0, -5 and 4097 fall
// back to the default and are not cut to the nearest bound.
TEST_P(DiscoveredLimitSetting, IsTheValueWithinBoundsElseTheDefault) {
    // Called on the class, so the rule is tested without making a registry.
    EXPECT_EQ(CameraList::discoveredLimitFromSetting(GetParam().setting), GetParam().limit);
}

INSTANTIATE_TEST_SUITE_P(
    Values, DiscoveredLimitSetting,
    ::testing::Values(LimitRow{"Unset", 0, CameraList::kDefaultDiscoveredLimit}, LimitRow{"One", 1, 1},
                      LimitRow{"Lower", 64, 64}, LimitRow{"Highest", 4096, 4096},
                      LimitRow{"TooHigh", 4097, CameraList::kDefaultDiscoveredLimit},
                      LimitRow{"Negative", -5, CameraList::kDefaultDiscoveredLimit}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
