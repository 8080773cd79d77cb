// The clip upload worker and B2's upload-file request, against the B2 stand-in over HTTPS
// on loopback: answers, credentials and their cadence, the clip notice, failure texts, stops.

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/cloudlink/FrameCommands.h"
#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"
#include "tests/core/upload/ClipUploads.h"
#include "tests/support/B2Fixture.h"
#include "tests/support/OwnNetns.h"
#include "tests/support/TestCloudServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/SigV4StandIn.h"

namespace {

struct Answer {
    const char* name;
    const char* which;
    std::string expected;  // "*" any file id
    int errorFrames;
};

void PrintTo(const Answer& c, std::ostream* os) { *os << c.name; }

class B2Answers : public ClipUploads, public ::testing::WithParamInterface<Answer> {};

// Calls B2fileUpload() directly, without the slot or a worker pass, so the error frames counted
// are the request's own. The rows show the split: an HTTP refusal returns its status as text and
// sends no frame, while a broken transfer returns an empty text and sends one.
TEST_P(B2Answers, BecomeTheResultText) {
    const Answer& a = GetParam();
    auto c = cache();
    const std::string body = "stored header and packets";
    const std::string result = c->B2fileUpload(kToken, "1d/1234_1.fm", body.data(), body.size(), "", fixture->url(a.which));
    if (a.expected == "*")
        EXPECT_GT(result.size(), 4u) << result;
    else
        EXPECT_EQ(result, a.expected);
    const std::vector<Frame> errors = framesOf(FRAME_CMD_NET_ERROR);
    ASSERT_EQ(static_cast<int>(errors.size()), a.errorFrames);
    for (const Frame& f : errors) {
        EXPECT_NE(f.payload.find("B2 file Upload上传失败 error code :"), std::string::npos) << f.payload;
        EXPECT_NE(f.payload.find(" cameraId:1234"), std::string::npos) << f.payload;
        // The upload token must not travel in an error frame.
        EXPECT_EQ(f.payload.find(kToken), std::string::npos);
        EXPECT_EQ(f.mode, 253);
    }
}

// NotJson and AnswerPastTheLimit both give an empty text, but only the second is a failed
// transfer, hence its one error frame. LongAnswerUnderTheLimit guards the other side of the limit:
// a large answer still yields its id.
INSTANTIATE_TEST_SUITE_P(ClipUploads, B2Answers,
                         ::testing::Values(Answer{"FileId", "ok", "*", 0}, Answer{"Status401", "401", "401", 0},
                                           Answer{"Status404", "404", "404", 0}, Answer{"NotJson", "text", "", 0},
                                           Answer{"Array", "array", "", 0}, Answer{"StatusNotANumber", "statusx", "", 0},
                                           Answer{"FourCharacters", "four", "abcd", 0},
                                           Answer{"LongAnswerUnderTheLimit", "big", "*", 0},
                                           Answer{"AnswerPastTheLimit", "flood", "", 1},
                                           Answer{"ConnectionReset", "reset", "", 1}),
                         [](const ::testing::TestParamInfo<Answer>& info) { return std::string(info.param.name); });

TEST_F(ClipUploads, TheRequestCarriesTheFourHeadersAndAnEmptyBodyHashesAsNothing) {
    auto c = cache();
    // Counted first, so the check below is on what this call adds.
    const size_t seen = fixture->requests().size();
    EXPECT_GT(c->B2fileUpload(kToken, "4h/1234_2.fm", nullptr, 0, "", fixture->url("ok")).size(), 4u);
    const std::vector<MYJson::Value> requests = fixture->requests();
    ASSERT_EQ(requests.size(), seen + 1);
    const MYJson::Value& r = requests.back();
    EXPECT_TRUE(r["sha1_ok"].asBool());
    EXPECT_EQ(r["body_length"].asInt(), 0);
    EXPECT_EQ(r["auth"].asString(), kToken);
    EXPECT_EQ(r["name"].asString(), "4h/1234_2.fm");
    EXPECT_EQ(r["host"].asString(), "up.b2.velqon.test");
    std::string sha1;
    for (const MYJson::Value& h : r["headers"])
        if (h[0].asString() == "X-Bz-Content-Sha1") sha1 = h[1].asString();
    // This is the SHA-1 of zero bytes; a null body with length 0 must hash to it rather than leave
    // the header out.
    EXPECT_EQ(sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST_F(ClipUploads, ARefusedPortGivesNothingAndOneErrorFrame) {
    auto c = cache();
    // Sends the host's port 443 to port 1, where the connection is refused, so the failure comes
    // before any HTTP exchange.
    UserDefault::getInstance()->setStringForKey("httpsConnectTo", "up.b2.velqon.test:443:1");
    EXPECT_EQ(c->B2fileUpload(kToken, "x/y.fm", "b", 1, "", fixture->url("ok")), "");
    EXPECT_EQ(framesOf(FRAME_CMD_NET_ERROR).size(), 1u);
}

// The entry has libcurl's host:port:address form, and the port comes from the scheme: 443 for
// https, 80 for http. An address with no path after the host, or with another scheme, gives an
// empty text, meaning no entry.
TEST(ClipUploadResolve, EntryFollowsTheScheme) {
    EXPECT_EQ(LocalStorageB2Cache::resolveEntryFor("https://pod.b2.invalid/b2api/x", "127.0.0.9"),
              "pod.b2.invalid:443:127.0.0.9");
    EXPECT_EQ(LocalStorageB2Cache::resolveEntryFor("http://pod.b2.invalid/b2api/x", "127.0.0.9"),
              "pod.b2.invalid:80:127.0.0.9");
    EXPECT_EQ(LocalStorageB2Cache::resolveEntryFor("https://pod.b2.invalid", "127.0.0.9"), "");
    EXPECT_EQ(LocalStorageB2Cache::resolveEntryFor("ftp://pod.b2.invalid/x", "127.0.0.9"), "");
    EXPECT_EQ(LocalStorageB2Cache::resolveEntryFor("ab://pod/x", "127.0.0.9"), "");
}

// Walks one clip from the first request for credentials to its notice. The order matters: an
// answer counts only when its sequence number is that of the latest request.
TEST_F(ClipUploads, CredentialsAreAskedAtOnceThenEvery150PassesAndOnlyTheMatchingAnswerCounts) {
    auto c = cache();
    fillSlot(*c);
    c->runOnePass();
    const int first = c->state().requestSeq;
    ASSERT_GE(first, 0);
    EXPECT_TRUE(c->state().urlRequested);
    // Passes 2 to 150 are the first 149 after the request and must not ask again, so the sequence
    // number stays the same.
    for (int pass = 2; pass <= 150; ++pass) c->runOnePass();
    EXPECT_EQ(c->state().requestSeq, first);
    c->runOnePass();  // the 150th pass after the request
    const int second = c->state().requestSeq;
    EXPECT_NE(second, first);

    c->updateUrl(static_cast<uint32_t>(first), fixture->url("ok"), kToken);  // a stale answer
    // The second request replaced the first one's number, so this answer no longer matches and no
    // address is taken from it.
    EXPECT_TRUE(c->state().uploadUrl.empty());
    EXPECT_EQ(c->getUploadStatus(), 1);  // the clip waits
    c->updateUrl(static_cast<uint32_t>(second), fixture->url("ok"), kToken);
    EXPECT_FALSE(c->state().urlRequested);
    // Copied before the pass, because the pass empties the slot and the checks below need the
    // clip's name, bytes and times.
    const LocalStorageB2Cache::State held = c->state();
    c->runOnePass();
    EXPECT_EQ(c->getUploadStatus(), 0);
    EXPECT_EQ(fixture->file(held.fileName), held.upload);

    const std::vector<Frame> notices = framesOf(FRAME_CMD_STORAGE_CLIP_NOTICE);
    ASSERT_EQ(notices.size(), 1u);
    MYJson::Value expected(MYJson::objectValue);
    // Built as JSON and compared as text, so a missing, extra or differently typed field fails the
    // test. The times are cast to 64 bits because they are milliseconds and do not fit in 32.
    expected["cameraId"] = kCamera;
    expected["fileName"] = held.fileName;
    expected["startTime"] = static_cast<MYJson::UInt64>(held.uploadStartTime);
    expected["endTime"] = static_cast<MYJson::UInt64>(held.uploadEndTime);
    expected["expired_time"] = static_cast<MYJson::UInt64>(held.expiredTime);
    expected["storageType"] = "B2";
    expected["protocol"] = "https";
    expected["bucket"] = VELQON_B2_DOWNLOAD_HOST;
    expected["event_time"] = static_cast<MYJson::UInt64>(held.uploadEventTime);
    EXPECT_EQ(notices[0].payload, jsonToString(expected));
    // Notices leave with mode 254, the error frames with 253.
    EXPECT_EQ(notices[0].mode, 254);
    // Looks through the whole list, not just the notices, for the token.
    for (const Frame& f : frames()) EXPECT_EQ(f.payload.find(kToken), std::string::npos);
}

// A 401 means the credentials themselves are spent. The pass drops them, reports it with a text of
// its own, and the next pass asks at once instead of waiting out the 150 passes.
TEST_F(ClipUploads, A401ClearsTheCredentialsReportsAndAsksAgainAtOnce) {
    auto c = cache();
    fillSlot(*c);
    c->runOnePass();
    const int first = c->state().requestSeq;
    c->updateUrl(static_cast<uint32_t>(first), fixture->url("401"), kToken);
    c->runOnePass();
    EXPECT_EQ(c->getUploadStatus(), 0);
    EXPECT_TRUE(c->state().uploadUrl.empty());
    const std::vector<Frame> errors = framesOf(FRAME_CMD_NET_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload, "B2 file Upload上传失败 Token 过期 cameraId:1234");
    c->runOnePass();
    EXPECT_NE(c->state().requestSeq, first);
}

// Four characters are too short for a file id, yet no failure is reported either: the slot is
// freed with neither notice nor error frame, and the credentials are not blamed.
TEST_F(ClipUploads, AFourCharacterResultFreesTheSlotSilently) {
    auto c = cache();
    fillSlot(*c);
    c->runOnePass();
    c->updateUrl(static_cast<uint32_t>(c->state().requestSeq), fixture->url("four"), kToken);
    c->runOnePass();
    EXPECT_EQ(c->getUploadStatus(), 0);
    EXPECT_TRUE(framesOf(FRAME_CMD_NET_ERROR).empty());
    EXPECT_TRUE(framesOf(FRAME_CMD_STORAGE_CLIP_NOTICE).empty());
    EXPECT_FALSE(c->state().uploadUrl.empty());  // kept for the next clip
}

// A sequence number below 0 means that nothing was ever requested, so it shows that a pass did
// nothing.
TEST_F(ClipUploads, OtherTypesAndPauseMakeNoPass) {
    auto c = cache();
    AccountData::getInstance()->setRecordingType(RecordingType::s3_remote);
    c->runOnePass();
    EXPECT_LT(c->state().requestSeq, 0);
    AccountData::getInstance()->setRecordingType(RecordingType::b2);
    c->pause();
    c->runOnePass();
    EXPECT_LT(c->state().requestSeq, 0);
    // start() lifts the pause; the pass after it is the first one to ask.
    c->start(streamHeader(), "");
    c->runOnePass();
    EXPECT_GE(c->state().requestSeq, 0);
}

TEST_F(ClipUploads, MissingS3KeysAreAskedForWhenTheCountPasses15) {
    AccountData* account = AccountData::getInstance();
    account->clearS3UploadInfo();
    account->setRecordingType(RecordingType::s3_local);
    auto c = cache();
    // Unlike B2, which asks on its first pass, missing S3 keys are asked for only after a count:
    // passes 1 to 149 send nothing and the 150th asks.
    for (int pass = 1; pass < 150; ++pass) c->runOnePass();
    EXPECT_LT(c->state().requestSeq, 0);
    c->runOnePass();
    EXPECT_GE(c->state().requestSeq, 0);
}

// Needs the cache's own thread, as the transfer must be running while this thread calls stop().
// Each wait has an upper bound, so a worker that gets stuck fails the test instead of hanging it.
TEST_F(ClipUploads, AStopEndsATransferWithoutAReport) {
    auto c = cache(false);  // the cache's own thread
    fillSlot(*c);
    for (int i = 0; i < 200 && c->state().requestSeq < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    c->updateUrl(static_cast<uint32_t>(c->state().requestSeq), fixture->url("stall"), kToken);
    // Status 2 is a clip in transfer, after 1 for one that waits and before 0 for a free slot.
    for (int i = 0; i < 500 && c->getUploadStatus() != 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(c->getUploadStatus(), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the body is on its way
    c->stop();  // would wait up to 180 s without the abort
    // The request's own report stays out; the worker reports the clip as failed, code empty.
    const std::vector<Frame> errors = framesOf(FRAME_CMD_NET_ERROR);
    ASSERT_EQ(errors.size(), 1u);
    // The result of the aborted request is empty, so nothing stands between "code :" and "
    // cameraId".
    EXPECT_EQ(errors[0].payload, "B2 file Upload上传失败 error code : cameraId:1234");
}

// In a namespace of its own no name resolves: the first attempt gives "000", the web API's
// look-up names 127.0.0.1, and the second attempt reaches the stand-in on 443 under the name.
TEST_F(ClipUploads, AnUnresolvedHostIsRetriedAtTheLookedUpAddress) {
    // The test relies on names not resolving and on taking port 443, so it goes on only where this
    // call returns true.
    if (!insideOwnNetns()) return;
    TestCloudServer cloud;
    ASSERT_TRUE(cloud.start()) << cloud.error();
    MYJson::Value dns(MYJson::objectValue);
    // The look-up answers with a JSON array of addresses; the upload uses this one for its second
    // attempt.
    dns["dns_body"] = R"(["127.0.0.1"])";
    ASSERT_TRUE(cloud.setBehaviour("http", dns));
    B2Fixture onItsPort("pod.b2.velqon.invalid", 443);
    UserDefault* settings = UserDefault::getInstance();
    settings->setStringForKey("defaultWebAPIAddr", cloud.webApiAddr());
    settings->setStringForKey("httpsCaFile", onItsPort.caFile());
    settings->setStringForKey("httpsConnectTo", "");
    auto c = cache();
    fillSlot(*c);
    c->runOnePass();
    c->updateUrl(static_cast<uint32_t>(c->state().requestSeq), onItsPort.url("ok"), kToken);
    const LocalStorageB2Cache::State held = c->state();
    c->runOnePass();
    EXPECT_EQ(onItsPort.file(held.fileName), held.upload);
    const std::vector<MYJson::Value> sent = onItsPort.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["host"].asString(), "pod.b2.velqon.invalid");
    EXPECT_EQ(framesOf(FRAME_CMD_STORAGE_CLIP_NOTICE).size(), 1u);
    // The failed first attempt must stay quiet, since the clip was stored in the end.
    EXPECT_TRUE(framesOf(FRAME_CMD_NET_ERROR).empty());
}

TEST_F(ClipUploads, AnS3PassStoresTheClipUnderTheUsersFolderAndSendsTheNotice) {
    SigV4StandIn s3("s3", "DNS:*.s3.us-east-1.velqon.test", "AKIDCLIPS", "clip-s3-secret");
    UserDefault* settings = UserDefault::getInstance();
    s3.configure(settings, {"clips.s3.us-east-1.velqon.test"});
    settings->setStringForKey("s3DomainSuffix", "velqon.test");
    s3.script("[]");
    AccountData* account = AccountData::getInstance();
    account->setRecordingType(RecordingType::s3_local);
    account->setAccessKeyId("AKIDCLIPS");
    account->setSecretAccessKey("clip-s3-secret");
    account->setS3UserName("owner7");
    account->setS3Region("us-east-1");
    account->setS3Bucket("clips");
    auto c = cache();
    fillSlot(*c);
    const LocalStorageB2Cache::State held = c->state();
    c->runOnePass();
    // Done before the checks: the account outlives the test, and an ASSERT that fails below would
    // otherwise leave these keys set.
    account->clearS3UploadInfo();
    EXPECT_EQ(c->getUploadStatus(), 0);
    // The user's folder goes in after the plan's: substr(3) removes "1d/", so "1d/1234_1.fm"
    // becomes "1d/owner7/1234_1.fm". The notice must carry this longer key, not the name the slot
    // held.
    const std::string key = "1d/owner7/" + held.fileName.substr(3);
    EXPECT_EQ(s3.object(key), held.upload);
    const std::vector<Frame> notices = framesOf(FRAME_CMD_STORAGE_CLIP_NOTICE);
    ASSERT_EQ(notices.size(), 1u);
    const MYJson::Value notice = jsonFromString(notices[0].payload);
    EXPECT_EQ(notice["fileName"].asString(), key);
    EXPECT_EQ(notice["storageType"].asString(), "S3Local");
    EXPECT_EQ(notice["protocol"].asString(), "http");
    EXPECT_EQ(notice["bucket"].asString(), "clips");
    // The secret key signs the request and must not show up in a frame.
    for (const Frame& f : frames()) EXPECT_EQ(f.payload.find("clip-s3-secret"), std::string::npos);
}

TEST_F(ClipUploads, AnS3NameWithoutAFolderIsDroppedSilently) {
    AccountData* account = AccountData::getInstance();
    account->setRecordingType(RecordingType::s3_local);
    account->setAccessKeyId("AKIDCLIPS");
    account->setSecretAccessKey("clip-s3-secret");
    MYJson::Value space(MYJson::objectValue);
    space["id"] = kBillingId;
    space["camera_id"] = kCamera;
    // The folder in a clip's name comes from the pay plan. This id is not in the catalogue, so the
    // name has no slash, and the S3 pass has no place to insert the user's folder.
    space["plan"] = "unlisted_const";  // no pay plan: no folder prefix
    account->updateStorageSpaceData(space);
    auto c = cache();
    fillSlot(*c);
    EXPECT_EQ(c->state().fileName.find('/'), std::string::npos);
    c->runOnePass();
    account->clearS3UploadInfo();
    setPlan(true, 24);
    EXPECT_EQ(c->getUploadStatus(), 0);
    // Neither a notice nor an error is sent; the clip simply leaves the slot.
    EXPECT_TRUE(frames().empty());
}

// The worker thread reads the credentials while this thread replaces them every 10 ms, which
// exercises the locking between updateUrl() and a pass. The "four" answer frees the slot without a
// notice, and that ends the loop.
TEST_F(ClipUploads, CredentialsArriveOnAnotherThreadWhilePassesRun) {
    auto c = cache(false);
    fillSlot(*c);
    for (int i = 0; i < 300 && c->getUploadStatus() != 0; ++i) {
        const int seq = c->state().requestSeq;
        if (seq >= 0) c->updateUrl(static_cast<uint32_t>(seq), fixture->url("four"), kToken);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(c->getUploadStatus(), 0);
    c->stop();
}

}  // namespace

// ---- Clips that are not stored: kept in the spool and sent again ----

TEST_F(SpooledClips, AFailedClipIsSentAgainUnderItsNameAndAnnouncedOnceWhenStored) {
    auto c = cache();
    fillSlot(*c);
    // The spool keeps the clip from here on; this copy is what its name, bytes and times are
    // compared with at the end.
    const LocalStorageB2Cache::State held = c->state();
    passWithCredentials(*c, "flaky2");  // 500
    EXPECT_EQ(c->getUploadStatus(), 0);
    c->spool()->flush();
    EXPECT_EQ(c->spool()->fileNames().size(), 1u);
    EXPECT_EQ(framesOf(FRAME_CMD_NET_ERROR).size(), 1u);
    passWithCredentials(*c, "flaky2");  // within the pause: nothing is sent
    // Still one request: the pass within the pause had credentials and a waiting clip, and sent
    // nothing all the same.
    EXPECT_EQ(fixture->requests().size(), 1u);
    waitPause();
    c->runOnePass();  // 500 again
    waitPause();
    passWithCredentials(*c, "flaky2");  // stored
    EXPECT_FALSE(framesOf(FRAME_CMD_STORAGE_CLIP_NOTICE).empty());
    EXPECT_TRUE(c->spool()->fileNames().empty());
    // Extra passes, with a pause between them, would bring out a clip sent twice or a notice
    // repeated.
    c->runOnePass();
    waitPause();
    c->runOnePass();

    const std::vector<MYJson::Value> sent = fixture->requests();
    ASSERT_EQ(sent.size(), 3u);
    for (const MYJson::Value& request : sent) EXPECT_EQ(request["name"].asString(), held.fileName);
    EXPECT_EQ(fixture->file(held.fileName), held.upload);
    const std::vector<Frame> notices = framesOf(FRAME_CMD_STORAGE_CLIP_NOTICE);
    ASSERT_EQ(notices.size(), 1u);
    const MYJson::Value notice = jsonFromString(notices[0].payload);
    EXPECT_EQ(notice["fileName"].asString(), held.fileName);
    EXPECT_EQ(notice["startTime"].asUInt64(), held.uploadStartTime);
    EXPECT_EQ(notice["endTime"].asUInt64(), held.uploadEndTime);
    EXPECT_EQ(notice["expired_time"].asUInt64(), held.expiredTime);
}

// The slot holds one clip, so clips that close behind it must go to the spool without overtaking
// it.
TEST_F(SpooledClips, ClipsClosedWhileTheSlotIsBusyWaitAndAllGoInOrder) {
    auto c = cache();
    fillSlot(*c);  // the first clip waits for credentials in the slot
    uint8_t flag = 0;
    std::vector<std::string> handedOver{c->state().fileName};
    // The wall clock stands still: the clips still get names of their own.
    for (uint32_t at : {122000u, 183000u}) {
        // The second call, with true, closes the clip; with the slot taken, it is that call which
        // hands it to the spool.
        c->appendCacheFile(kCamera, false, 0, "chain", flag);
        c->appendCacheFile(kCamera, true, at, "next", flag);  // slot busy: into the spool
    }
    c->spool()->flush();
    EXPECT_EQ(c->spool()->fileNames().size(), 2u);
    passWithCredentials(*c, "ok");  // the slot's clip joins the spool in front
    // Three further passes are enough for the clips left, whichever pass took the first one.
    for (int pass = 0; pass < 3; ++pass) c->runOnePass();
    EXPECT_TRUE(c->spool()->fileNames().empty());
    std::vector<std::string> announced;
    for (const Frame& f : framesOf(FRAME_CMD_STORAGE_CLIP_NOTICE))
        announced.push_back(jsonFromString(f.payload)["fileName"].asString());
    ASSERT_EQ(announced.size(), 3u);
    EXPECT_EQ(announced[0], handedOver[0]);
    // Names are compared as text, and a later clip's name sorts after an earlier one's; without
    // names of their own, two clips closed at the same clock time would overwrite each other.
    EXPECT_LT(announced[0], announced[1]);
    EXPECT_LT(announced[1], announced[2]);
    for (const std::string& name : announced) EXPECT_FALSE(fixture->file(name).empty()) << name;
}

TEST_F(SpooledClips, AStopKeepsTheWaitingClipForTheNextRun) {
    std::string name;
    {
        auto c = cache();
        fillSlot(*c);
        name = c->state().fileName;
        // stop() has to save the clip still waiting in the slot; the block then ends, so the next
        // cache starts from what is on disk.
        c->stop();
    }
    auto c = cache();
    // No slot is filled in this run, so a clip that gets stored and announced can only have come
    // from the spool.
    passWithCredentials(*c, "ok");
    c->runOnePass();
    const std::vector<Frame> notices = framesOf(FRAME_CMD_STORAGE_CLIP_NOTICE);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(jsonFromString(notices[0].payload)["fileName"].asString(), name);
}

// Here the connection breaks instead of the server answering with an error. The sender cannot know
// whether the clip arrived, so it goes again under the same name, and one notice is sent in total.
TEST_F(SpooledClips, AResetConnectionKeepsTheClipWhichGoesAgainUnderItsName) {
    auto c = cache();
    fillSlot(*c);
    const LocalStorageB2Cache::State held = c->state();
    passWithCredentials(*c, "reset");
    EXPECT_EQ(framesOf(FRAME_CMD_STORAGE_CLIP_NOTICE).size(), 0u);
    waitPause();
    passWithCredentials(*c, "ok");
    const std::vector<Frame> notices = framesOf(FRAME_CMD_STORAGE_CLIP_NOTICE);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(jsonFromString(notices[0].payload)["fileName"].asString(), held.fileName);
    EXPECT_EQ(fixture->file(held.fileName), held.upload);
    EXPECT_TRUE(c->spool()->fileNames().empty());
}

namespace {

// The announced clips' names, in the order the notices left.
std::vector<std::string> announcedNames(const std::vector<ClipCacheFixture::Frame>& notices) {
    std::vector<std::string> names;
    for (const ClipCacheFixture::Frame& f : notices) names.push_back(jsonFromString(f.payload)["fileName"].asString());
    return names;
}

}  // namespace

// Takes the link through three states: down, connected without a sign-in, and signed in. Clips may
// leave only in the last one, and the one from the slot goes first because it is the oldest.
TEST_F(SpooledClips, ClipsClosedWhileTheLinkIsDownAreSentAndAnnouncedOnceAfterTheSignIn) {
    auto c = cache();
    passWithCredentials(*c, "ok");  // credentials of the session before the outage
    fillSlot(*c);                   // one clip waits in the slot when the link drops
    const std::vector<std::string> cut{c->state().fileName};
    m_link->requestDisconnect();
    // Set by hand, because the fixture's session does nothing when the link is lost.
    AccountData::getInstance()->setLoginStep(LoginSteps::kLoginWait);
    ASSERT_NE(m_link->GetConnectState(), 1);
    c->runOnePass();  // the slot's clip goes to the spool, nothing is sent
    EXPECT_EQ(c->getUploadStatus(), 0);
    EXPECT_TRUE(c->state().uploadUrl.empty()) << "the old session's address is asked again";
    uint8_t flag = 0;
    for (uint32_t at : {122000u, 183000u}) {  // two more clips closed while the link is down
        // The clock moves by 61 s for each clip, the same step as between the closing times 122000
        // and 183000.
        m_clock.advance(61);
        c->appendCacheFile(kCamera, false, 0, "chain", flag);
        c->appendCacheFile(kCamera, true, at, "next", flag);
        EXPECT_EQ(c->getUploadStatus(), 0) << "a clip closed offline waits in the spool, not the slot";
    }
    c->spool()->flush();
    EXPECT_EQ(c->spool()->fileNames().size(), 3u);
    // Passes made offline must neither send the clips nor lose them.
    for (int pass = 0; pass < 3; ++pass) c->runOnePass();

    // Connected again, but not signed in yet: still nothing.
    for (int i = 0; i < 20 && m_link->GetConnectState() != 1; ++i) m_link->NetProcess();
    // Connected is not enough: the login step is still kLoginWait, so the pass below has to hold
    // everything back.
    ASSERT_EQ(m_link->GetConnectState(), 1);
    c->runOnePass();
    EXPECT_TRUE(requests().empty());
    EXPECT_TRUE(framesOf(FRAME_CMD_STORAGE_CLIP_NOTICE).empty());

    AccountData::getInstance()->setLoginStep(LoginSteps::kSignedIn);
    passWithCredentials(*c, "ok");
    // Together with the pass above these leave room for the three clips, and for a repeated one to
    // show up.
    for (int pass = 0; pass < 3; ++pass) c->runOnePass();
    const std::vector<std::string> announced = announcedNames(framesOf(FRAME_CMD_STORAGE_CLIP_NOTICE));
    ASSERT_EQ(announced.size(), 3u) << "each once";
    EXPECT_EQ(announced[0], cut[0]);
    EXPECT_LT(announced[0], announced[1]) << "oldest first";
    EXPECT_LT(announced[1], announced[2]);
    const std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 3u);
    for (size_t i = 0; i < sent.size(); ++i) {
        // Uploads and notices must run in the same order, clip by clip.
        EXPECT_EQ(sent[i]["name"].asString(), announced[i]);
        EXPECT_FALSE(fixture->file(announced[i]).empty());
    }
    EXPECT_TRUE(c->spool()->fileNames().empty());
}

// Storing a clip is half the job: until the link takes the notice, nobody knows of the clip, so it
// stays in the spool and is uploaded again. The same name makes the second upload replace the
// first in effect.
TEST_F(SpooledClips, AClipStoredWhoseNoticeTheLinkRefusesIsSentAgainAndAnnouncedOnce) {
    auto c = cache();
    fillSlot(*c);
    const LocalStorageB2Cache::State held = c->state();
    // Fills the queue until sendFrame() returns false; nothing drains it meanwhile, as the link
    // has no thread.
    while (m_link->sendFrame(FRAME_CMD_NET_ERROR, FRAME_CMD_REQ, "fill", 253, 0xFFFFFFFF, true)) {
    }  // the link's queue is full: the notice is refused
    passWithCredentials(*c, "ok");
    ASSERT_EQ(requests().size(), 1u);
    c->spool()->flush();
    EXPECT_EQ(c->spool()->fileNames().size(), 1u) << "stored, but not announced: kept";
    m_link->SendFrame();  // the queue drains
    // The queue has to be empty here, so that the single entry counted further down can be nothing
    // but the notice.
    ASSERT_EQ(m_link->sendQueueSize(), 0u);
    c->runOnePass();
    EXPECT_EQ(requests().size(), 1u) << "not before the pause";
    waitPause();
    // No new credentials are handed over: the first upload succeeded, so the ones held are still
    // used.
    c->runOnePass();
    const std::vector<MYJson::Value> sent = requests();
    ASSERT_EQ(sent.size(), 2u);
    for (const MYJson::Value& request : sent) EXPECT_EQ(request["name"].asString(), held.fileName);
    EXPECT_EQ(fixture->file(held.fileName), held.upload);
    EXPECT_EQ(m_link->sendQueueSize(), 1u) << "the one notice the link took";
    EXPECT_TRUE(c->spool()->fileNames().empty());
    // One more pass shows that the clip is finished: it is out of the spool and no third request
    // follows.
    c->runOnePass();
    EXPECT_EQ(requests().size(), 2u);
}
