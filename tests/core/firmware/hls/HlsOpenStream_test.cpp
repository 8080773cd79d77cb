/*
 * Runs HlsOpenStream with a sink that records what the reader hands on, then checks
 * HlsVideoUnit::prepare with a table of byte strings. The source tests file one camera in the
 * AccountData singleton, construct a reader without starting it, and compare its address and
 * printed log. The camera tests start a reader, wait until it is attached to the CameraServer
 * buffer, feed video and audio, and compare the recorded packets. AccountData, CameraServer and
 * the reader settings are shared by the whole process, so the fixtures reset the camera list, the
 * buffer and the settings around their tests.
 */
#include "core/firmware/hls/HlsOpenStream.h"

#include <gtest/gtest.h>

#include <ostream>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "core/account/AccountData.h"
#include "core/firmware/hls/HlsVideoUnit.h"
#include "core/stream/AdtsContext.h"
#include "core/stream/CameraServer.h"
#include "core/stream/CameraRecordAddress.h"

namespace {

// Key under which the camera list is stored; clearing the list later works because it uses the
// same key.
constexpr int32_t kHubId = 61;

// What a reader handed on.
class RecordingSink : public HlsStreamSink {
public:
    // Holds its own copy of the bytes, because onData receives a mutable reference to a string
    // that belongs to the caller.
    struct Packet {
        int type;
        uint32_t time;
        std::string bytes;
    };
    void onMediaInfo(HlsMediaInfo) override {}
    // Locks because packets can arrive while the test thread is polling packets().
    void onData(int type, uint32_t timestamp, std::string& bytes) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_packets.push_back({type, timestamp, bytes});
    }
    // Appends instead of overwriting, so a second end report would make the vector longer and fail
    // the comparison with a one-element vector.
    void onEnd(bool endedByItself) override {
        std::lock_guard<std::mutex> lock(m_lock);
        m_ends.push_back(endedByItself);
    }
    // Returns a copy made under the lock, so the test can index the result while the reader still
    // runs.
    std::vector<Packet> packets() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_packets;
    }
    std::vector<bool> ends() {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_ends;
    }

private:
    std::mutex m_lock;
    std::vector<Packet> m_packets;
    std::vector<bool> m_ends;
};

// Polls every 5 ms until the condition holds or the time is up. The condition is tested before the
// deadline, so one that already holds succeeds at once. It is called without a lock and has to do
// its own locking, as the sink's getters do.
template <typename F>
bool waitFor(F done, int ms = 3000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Replaces the hub's list with a single camera, id 12, so a lookup of another id in that list
// finds nothing.
void setCameras(const char* ip, const char* parameters, bool withParameters = true) {
    MYJson::Value camera(MYJson::objectValue);
    camera["id"] = 12;
    camera["hub_id"] = kHubId;
    camera["type"] = 2;
    camera["ip_address"] = ip;
    camera["rtsp_port"] = 8554;
    camera["username"] = "admin";
    // The characters @, : and / would break a URL if left as they are, so the address must carry
    // them percent-encoded (@ becomes %40).
    camera["password"] = "p@ss:w/rd";
    // Leaves the key out altogether when false, which is a different input from an empty string.
    if (withParameters) camera["parameters"] = parameters;
    MYJson::Value list(MYJson::arrayValue);
    list.append(camera);
    AccountData::getInstance()->getLists().setCameraList(list, kHubId);
}

// One camera setup and the choice expected from it. The url is compared by its end, since the part
// in front holds the encoded login.
struct SourceRow {
    const char* name;
    int32_t id;
    const char* ip;
    const char* parameters;
    bool withParameters;
    bool hub;
    const char* urlEnd;  // nullptr: no address
};
// Makes gtest name the row in its messages instead of dumping the bytes of the struct.
void PrintTo(const SourceRow& c, std::ostream* os) { *os << c.name; }

class HlsOpenStreamSource : public testing::TestWithParam<SourceRow> {
protected:
    // Gives this device camera id 33, which the row HubCameraByItsOwnId asks for. The info is
    // read, changed in one field and written back, so its other fields keep their values.
    void SetUp() override {
        strTag_Camera_Info own = AccountData::getInstance()->getCameraInfo();
        own.iCameraId = 33;
        AccountData::getInstance()->setCameraInfo(own);
    }
    // Empties the list so that camera 12 does not leak into later tests.
    void TearDown() override { AccountData::getInstance()->getLists().setCameraList(MYJson::Value(MYJson::arrayValue), kHubId); }
};

TEST_P(HlsOpenStreamSource, ChoosesTheSourceAndPrintsNoLogin) {
    const SourceRow& row = GetParam();
    setCameras(row.ip, row.parameters, row.withParameters);
    RecordingSink sink;
    // Capture has to begin before the constructor, because the address is chosen and logged there;
    // the reader is not started in this test.
    testing::internal::CaptureStdout();
    HlsOpenStream reader(row.id, &sink);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(reader.isHubCamera(), row.hub);
    // Looks for the password both as typed and percent-encoded, since either form in the log would
    // give it away.
    EXPECT_EQ(out.find("p@ss"), std::string::npos);
    EXPECT_EQ(out.find("%40ss"), std::string::npos);
    if (row.urlEnd == nullptr) {
        EXPECT_EQ(reader.url(), "");
        return;
    }
    std::string end = row.urlEnd;
    // Guards the subtraction below: with a shorter url the unsigned difference would wrap and
    // substr would throw.
    ASSERT_GE(reader.url().size(), end.size());
    EXPECT_EQ(reader.url().substr(reader.url().size() - end.size()), end);
    EXPECT_EQ(reader.url().rfind("rtsp://admin:", 0), 0u);
    EXPECT_EQ(reader.url(), cameraRecordStreamAddress(AccountData::getInstance()->getCameraInfoByID(12)).value_or(""));
    EXPECT_NE(out.find("[url:rtsp://127.0.0.1:8554" + end.substr(end.find(":8554") + 5) + "]"), std::string::npos) << out;
}

// Ids 0 and 33 select the hub camera, which has no url. For id 12 an address needs an IP address
// and parameters that parse and hold a non-zero cameraHubId; if one of these is missing, the url
// is empty and the source is still not the hub camera. The last three rows fix the path:
// "/live/ch0" stays, "live" gains a slash, and an empty one becomes "/".
INSTANTIATE_TEST_SUITE_P(
    HlsOpenStream, HlsOpenStreamSource,
    testing::Values(SourceRow{"HubCameraById0", 0, "127.0.0.1", R"({"cameraHubId":1})", true, true, nullptr},
                    SourceRow{"HubCameraByItsOwnId", 33, "127.0.0.1", R"({"cameraHubId":1})", true, true, nullptr},
                    SourceRow{"NoIpAddress", 12, "", R"({"cameraHubId":1,"videoAddress":"/live"})", true, false, nullptr},
                    SourceRow{"CameraHubIdZero", 12, "127.0.0.1", R"({"cameraHubId":0})", true, false, nullptr},
                    SourceRow{"CameraHubIdMissing", 12, "127.0.0.1", R"({"videoAddress":"/live"})", true, false, nullptr},
                    SourceRow{"NoParameters", 12, "127.0.0.1", "", false, false, nullptr},
                    SourceRow{"ParametersNotJson", 12, "127.0.0.1", "{cameraHubId:", true, false, nullptr},
                    SourceRow{"UnknownCamera", 77, "127.0.0.1", R"({"cameraHubId":1})", true, false, nullptr},
                    SourceRow{"AddressWithSlash", 12, "127.0.0.1", R"({"cameraHubId":2,"videoAddress":"/live/ch0"})", true,
                              false, "@127.0.0.1:8554/live/ch0"},
                    SourceRow{"AddressWithoutSlash", 12, "127.0.0.1", R"({"cameraHubId":2,"videoAddress":"live"})", true,
                              false, "@127.0.0.1:8554/live"},
                    SourceRow{"EmptyAddress", 12, "127.0.0.1", R"({"cameraHubId":2,"videoAddress":""})", true, false,
                              "@127.0.0.1:8554/"}),
    [](const testing::TestParamInfo<SourceRow>& info) { return std::string(info.param.name); });

// With an empty list id 99 has no source, yet start() succeeds and the failure arrives as
// onEnd(true). The later stop() must not add a second report.
TEST(HlsOpenStream, NothingToOpenEndsByItselfAtOnce) {
    AccountData::getInstance()->getLists().setCameraList(MYJson::Value(MYJson::arrayValue), kHubId);
    RecordingSink sink;
    testing::internal::CaptureStdout();
    HlsOpenStream reader(99, &sink);
    ASSERT_TRUE(reader.start());
    EXPECT_TRUE(waitFor([&] { return !sink.ends().empty(); }, 1000));
    reader.stop();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(sink.ends(), std::vector<bool>{true});
    EXPECT_NE(out.find("Working Start\n"), std::string::npos);
    EXPECT_NE(out.find("Working End\n"), std::string::npos);
}

// A raw frame of 200 bytes grows by the 7-byte ADTS header to 207. Feeding that result back must
// not add another header, and a configuration of one byte is too short to build a header from, so
// the result is empty.
TEST(HlsOpenStreamAudio, RawAacGetsAHeaderAndAdtsPassesAsItIs) {
    const std::string config("\x0D\x88", 2);
    std::string raw(200, '\x21');
    std::string framed = HlsOpenStream::framedAudio(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), config);
    ASSERT_EQ(framed.size(), 207u);
    EXPECT_EQ(framed.substr(0, 7), adts_header(config, 200));
    std::string again = HlsOpenStream::framedAudio(reinterpret_cast<const uint8_t*>(framed.data()), framed.size(), config);
    EXPECT_EQ(again, framed);
    EXPECT_EQ(HlsOpenStream::framedAudio(reinterpret_cast<const uint8_t*>(raw.data()), raw.size(), "\x0D"), "");
}

// The hub camera buffer, fed as the firmware's encoders do.
class HlsOpenStreamCamera : public testing::Test {
protected:
    // Destroys the shared buffer first so that getInstance in the test builds a new one with the
    // size given there. The 2 ms idle poll keeps the reader's waits short.
    void SetUp() override {
        CameraServer::Destory();
        HlsOpenStream::Settings s;
        s.idlePollMs = 2;
        HlsOpenStream::setSettings(s);
    }
    // Puts the default settings back, as they are static and would otherwise carry over to later
    // readers.
    void TearDown() override {
        CameraServer::Destory();
        HlsOpenStream::setSettings(HlsOpenStream::Settings{});
    }
};

TEST_F(HlsOpenStreamCamera, LargestKeyFrameArrivesWholeWithAudioOfBothKinds) {
    CameraServer* server = CameraServer::getInstance(0, 0x200000);
    RecordingSink sink;
    testing::internal::CaptureStdout();
    HlsOpenStream reader(0, &sink);
    ASSERT_TRUE(reader.start());
    // Feeding starts after the reader is attached, so that the first record cannot be written
    // before there is a reader for it.
    ASSERT_TRUE(waitFor([&] { return server->hasReader(2); }));
    const std::string sps("\x67\x42\xc0\x1e\xd9\x00\xa0\x47\xfe\xc8", 10);
    const std::string pps("\x68\xce\x3c\x80", 4);
    // The largest record the buffer keeps: 409,600 bytes with the parameter sets in front.
    std::string idr(kCameraMaxVideoFrame - 3 * 4 - sps.size() - pps.size(), '\x5a');
    // 0x65 marks an IDR slice (0x65 & 0x1F = 5). The size is 409,600 - 12 - 10 - 4 = 409,574, so
    // three start codes and both parameter sets fill the packet exactly to the limit.
    idr[0] = '\x65';
    server->videoFeed(reinterpret_cast<const uint8_t*>(sps.data()), sps.size(), false, false);
    server->videoFeed(reinterpret_cast<const uint8_t*>(pps.data()), pps.size(), false, false);
    server->videoFeed(reinterpret_cast<const uint8_t*>(idr.data()), idr.size(), true, false);
    std::string raw(120, '\x21');
    server->audioFeed(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    // Uses another configuration than the one expected for raw audio, so a replaced header would
    // show in the comparison.
    std::string adts = adts_header(std::string("\x12\x10", 2), 90) + std::string(90, '\x22');
    server->audioFeed(reinterpret_cast<const uint8_t*>(adts.data()), adts.size());
    // A later unit led by a delimiter and SEI before its IDR slice still opens with the parameter sets.
    std::string led = std::string("\x00\x00\x00\x01\x09\xf0\x00\x00\x01\x06\x05\x01\x00\x00\x00\x01\x65\x88", 18);
    // Of these 18 bytes just the slice 65 88 survives, with the parameter sets fed earlier placed
    // in front of it.
    server->videoFeed2(reinterpret_cast<const uint8_t*>(led.data()), led.size(), false, false);
    EXPECT_TRUE(waitFor([&] { return sink.packets().size() >= 4; }));
    reader.stop();
    testing::internal::GetCapturedStdout();
    std::vector<RecordingSink::Packet> got = sink.packets();
    // Stops the test before indexes 0 to 2 are read; the fourth packet has its own check further
    // down, so the first three are still compared when it is absent.
    ASSERT_GE(got.size(), 3u);
    const std::string start("\x00\x00\x00\x01", 4);
    EXPECT_EQ(got[0].type, 0);
    EXPECT_EQ(got[0].bytes, start + sps + start + pps + start + idr);
    EXPECT_EQ(got[0].bytes.size(), kCameraMaxVideoFrame);
    EXPECT_EQ(got[1].type, 1);
    EXPECT_EQ(got[1].bytes, adts_header(std::string("\x0D\x88", 2), 120) + raw);
    EXPECT_EQ(got[2].type, 1);
    EXPECT_EQ(got[2].bytes, adts);
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[3].bytes, start + sps + start + pps + start + std::string("\x65\x88", 2));
    // A reader ended by stop() reports false, in contrast to the one that found nothing to open.
    EXPECT_EQ(sink.ends(), std::vector<bool>{false});
}

// Uses std::string with explicit lengths in the rows, because the data holds zero bytes that would
// cut a C string short.
struct UnitRow {
    const char* name;
    std::string in;
    std::string out;
};
void PrintTo(const UnitRow& c, std::ostream* os) { *os << c.name; }

class HlsVideoUnitScan : public testing::TestWithParam<UnitRow> {};

// An SPS and a PPS, each behind a four-byte start code, 12 bytes together.
const std::string kSets = std::string("\x00\x00\x00\x01\x67\x42\x00\x00\x00\x01\x68\xce", 12);

TEST_P(HlsVideoUnitScan, DropsLeadingDelimitersAndSeiAndPutsParameterSetsBeforeIdr) {
    const UnitRow& row = GetParam();
    EXPECT_EQ(HlsVideoUnit::prepare(reinterpret_cast<const uint8_t*>(row.in.data()), row.in.size(), kSets), row.out);
}

// Sets go in front of an IDR slice unless the unit brings its own, and a leading three-byte start
// code grows to four. After a slice, repeated sets, delimiters and SEI are cut, but a differing
// PPS (68 cf against 68 ce) stays. The cut begins at the three-byte start code, so the extra zero
// of a four-byte one remains: in SetsRepeatedBetweenSlicesCut 34 bytes become 18 + 1 + 5 = 24.
// Input without a start code or without a slice or set gives an empty string.
INSTANTIATE_TEST_SUITE_P(
    HlsVideoUnit, HlsVideoUnitScan,
    testing::Values(
        UnitRow{"IdrFourByteStart", std::string("\x00\x00\x00\x01\x65\x88", 6), kSets + std::string("\x00\x00\x00\x01\x65\x88", 6)},
        UnitRow{"IdrThreeByteStart", std::string("\x00\x00\x01\x65\x88", 5), kSets + std::string("\x00\x00\x00\x01\x65\x88", 6)},
        UnitRow{"AudSeiThenIdr", std::string("\x00\x00\x00\x01\x09\xf0\x00\x00\x01\x06\x05\x00\x00\x01\x65\x88", 16),
                kSets + std::string("\x00\x00\x00\x01\x65\x88", 6)},
        UnitRow{"AudThenSpsKept", std::string("\x00\x00\x00\x01\x09\xf0\x00\x00\x00\x01\x67\x42", 12),
                std::string("\x00\x00\x00\x01\x67\x42", 6)},
        UnitRow{"SliceUnchanged", std::string("\x00\x00\x00\x01\x41\x9a", 6), std::string("\x00\x00\x00\x01\x41\x9a", 6)},
        // An RTP payloader's sets before every slice of a key frame: one access unit remains.
        UnitRow{"SetsRepeatedBetweenSlicesCut",
                std::string("\x00\x00\x00\x01\x67\x42\x00\x00\x00\x01\x68\xce\x00\x00\x00\x01\x65\x88"
                            "\x00\x00\x00\x01\x67\x42\x00\x00\x01\x68\xce\x00\x00\x01\x65\x84", 34),
                std::string("\x00\x00\x00\x01\x67\x42\x00\x00\x00\x01\x68\xce\x00\x00\x00\x01\x65\x88\x00"
                            "\x00\x00\x01\x65\x84", 24)},
        UnitRow{"GivenSetsRepeatedAfterIdrSliceCut",
                std::string("\x00\x00\x01\x65\x88\x00\x00\x00\x01\x67\x42\x00\x00\x00\x01\x68\xce\x00\x00\x01\x65\x84", 22),
                kSets + std::string("\x00\x00\x00\x01\x65\x88\x00\x00\x00\x01\x65\x84", 12)},
        UnitRow{"DelimiterAndSeiAfterSliceCut",
                std::string("\x00\x00\x00\x01\x41\x9a\x00\x00\x01\x09\xf0\x00\x00\x01\x06\x05\x00\x00\x01\x41\x9b", 21),
                std::string("\x00\x00\x00\x01\x41\x9a\x00\x00\x01\x41\x9b", 11)},
        UnitRow{"OtherSetAfterSliceKept",
                std::string("\x00\x00\x00\x01\x41\x9a\x00\x00\x01\x68\xcf\x00\x00\x01\x41\x9b", 16),
                std::string("\x00\x00\x00\x01\x41\x9a\x00\x00\x01\x68\xcf\x00\x00\x01\x41\x9b", 16)},
        UnitRow{"DelimiterOnly", std::string("\x00\x00\x00\x01\x09\xf0", 6), ""},
        UnitRow{"NoStartCode", std::string("\x65\x88\x00", 3), ""},
        UnitRow{"Empty", "", ""}),
    [](const testing::TestParamInfo<UnitRow>& info) { return std::string(info.param.name); });

}  // namespace
