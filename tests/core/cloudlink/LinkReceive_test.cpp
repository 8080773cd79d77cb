// The link's frame reader and its received-frame queue: pieces as the receive thread
// reads them become records, in order, and reach the dispatcher once.
#include "tests/core/cloudlink/FrameFixture.h"
#include "tests/core/cloudlink/LinkFixture.h"

namespace linktest {
namespace {

using namespace frametest;

// The payload repeats the sequence number, as in {"n":2} for 2, so a record can be checked against
// itself without knowing which frame it came from.
std::string frameOf(uint32_t seq, int32_t mode = FRAME_ENCRYPT_NONE, const std::string& key = kSessionKey) {
    return Message(FRAME_CMD_CAMERA_LIST, "{\"n\":" + std::to_string(seq) + "}\n", seq).encode(mode, FrameKeys{key, {}});
}

// Flipping one bit of the last byte is sure to make it differ from the right checksum, whatever
// that was.
std::string withBadCheck(std::string f) {
    f.back() = static_cast<char>(f.back() ^ 1);
    return f;
}

// Changes the mark alone and leaves the body as it is. The checksum is made right again so that
// the reader turns the frame down for its mark and not for a bad check.
std::string asRsa(const std::string& f) { return WireFrame(f).SetByte(1, FRAME_ENCRYPT_RSA).FixChecksum().str(); }

// The counts are running totals, since the queue is not emptied between pieces. recordsAfterEach
// needs an entry for each piece, because the test indexes both with the same i.
struct ReaderCase {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<size_t> recordsAfterEach;  // records queued after each piece
    std::vector<uint32_t> seqs;            // every record at the end, by sequence number
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.name; }

class Reader : public LinkTest, public ::testing::WithParamInterface<ReaderCase> {};

// No connection is made: the pieces go straight to onSocketData, so their borders are exactly
// those of the table and not up to the socket.
TEST_P(Reader, GivesTheRecordsOfTheTable) {
    SavedAccount::account()->setAESKey(kSessionKey);
    LinuxNetMgr& link = makeLink(server.appPort());
    const ReaderCase& c = GetParam();
    for (size_t i = 0; i < c.pieces.size(); ++i) {
        link.onSocketData(c.pieces[i]);
        EXPECT_EQ(link.receivedQueueSize(), c.recordsAfterEach[i]) << "after piece " << i;
    }
    std::vector<uint32_t> seqs;
    // getNetworkRecData takes the record off the queue, which is what ends this loop.
    while (link.receivedQueueSize() > 0) {
        NetworkRecData record = link.getNetworkRecData();
        EXPECT_EQ(record.cmd, FRAME_CMD_CAMERA_LIST);
        EXPECT_EQ(record.srcId, 1234u);
        EXPECT_EQ(record.origin, FrameOrigin::Cloud);
        EXPECT_EQ(record.payload, "{\"n\":" + std::to_string(record.seq) + "}\n");
        seqs.push_back(record.seq);
    }
    EXPECT_EQ(seqs, c.seqs);
}

// Takes the bytes from `from` up to but not including `to`: 3 and 20 give 17 bytes. With the
// default, the length is larger than what is left and substr stops at the end of the string.
std::string cut(const std::string& s, size_t from, size_t to = std::string::npos) { return s.substr(from, to - from); }

// Bad input costs different amounts. A wrong start byte, or a length of 1048577 (one above 1024 *
// 1024) even under a right checksum, loses the rest of its piece, and reading resumes with the
// next one. An RSA frame also ends its piece, but the records before it stay: 1 and 4 arrive, 3 is
// lost. An AES frame under another key is skipped alone, so frame 2 behind it in the same piece is
// still read.
INSTANTIATE_TEST_SUITE_P(
    Table, Reader,
    ::testing::Values(
        ReaderCase{"TwoFramesInOnePiece", {frameOf(1) + frameOf(2)}, {2}, {1, 2}},
        ReaderCase{"OneFrameInThreePieces", {cut(frameOf(1), 0, 3), cut(frameOf(1), 3, 20), cut(frameOf(1), 20)}, {0, 0, 1}, {1}},
        ReaderCase{"OnlyHeartBeatBytes", {"\xFE\xFE\xFE", frameOf(1)}, {0, 1}, {1}},
        ReaderCase{"ALoneStartByteIsHeld", {"\xFF", cut(frameOf(1), 1)}, {0, 1}, {1}},
        ReaderCase{"SignsBetweenFrames", {frameOf(1) + "\xFE" + frameOf(2) + "\xFE"}, {2}, {1, 2}},
        ReaderCase{"LossOfFramingThenRecovery",
                   {withBadCheck(frameOf(1)), cut(frameOf(2), 5), frameOf(3)},
                   {0, 0, 1},
                   {3}},
        ReaderCase{"ABadStartWithNothingPending", {"\x01" + frameOf(1), frameOf(2)}, {0, 1}, {2}},
        ReaderCase{"AnOversizedLength", {WireFrame(frameOf(1)).SetWord(2, 1048577).FixChecksum().str(), frameOf(2)}, {0, 1}, {2}},
        ReaderCase{"ARsaFrameEndsThePiece", {frameOf(1) + asRsa(frameOf(2)) + frameOf(3), frameOf(4)},
                   {1, 2},
                   {1, 4}},
        ReaderCase{"AesUnderTheSessionKey", {frameOf(1, FRAME_ENCRYPT_AES)}, {1}, {1}},
        ReaderCase{"AesUnderAnotherKeyIsSkipped", {frameOf(1, FRAME_ENCRYPT_AES, kStaleKey) + frameOf(2)}, {1}, {2}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, ANineteenByteInnerMessageGivesAOneBytePayloadAndEighteenNone) {
    LinuxNetMgr& link = makeLink(server.appPort());
    // Both go in as one piece, so this also shows that the short message is passed over without
    // losing the one behind it.
    link.onSocketData(InnerOf(18).str() + InnerOf(19).str());
    ASSERT_EQ(link.receivedQueueSize(), 1u);
    EXPECT_EQ(link.getNetworkRecData().payload, "x");
}

// Reading an empty queue neither waits nor fails, so a caller has to look at receivedQueueSize to
// tell that nothing was there.
TEST_F(LinkTest, AnEmptyQueueGivesAnAllZeroRecord) {
    LinuxNetMgr& link = makeLink(server.appPort());
    NetworkRecData record = link.getNetworkRecData();
    EXPECT_EQ(record.cmd, 0);
    EXPECT_EQ(record.type, 0);
    EXPECT_EQ(record.srcId, 0u);
    EXPECT_EQ(record.seq, 0u);
    EXPECT_TRUE(record.payload.empty());
}

// Several frames can arrive in one read, so the wait goes by the queue's size and not by the
// number of reads.
TEST_F(LinkTest, FramesFromTheServerReachTheDispatcherInOrder) {
    LinuxNetMgr& link = connectedLink(server.appPort());
    ASSERT_TRUE(server.waitForConnection("app", kWait));
    for (int k = 1; k <= 5; ++k) {
        Json::Value frame;
        frame["cmd"] = FRAME_CMD_WEBRTC_SIGNAL;
        frame["seq"] = k;
        frame["src"] = 555;
        frame["json"]["k"] = k;
        auto reply = server.inject(frame);
        ASSERT_TRUE(reply["ok"].asBool()) << reply.toStyledString();
    }
    while (link.receivedQueueSize() < 5) ASSERT_TRUE(readSomething(link));
    // One call hands over the whole queue; the size of 0 checked at the end shows that nothing is
    // left to be dispatched a second time.
    link.onFrameEvent();
    auto records = dispatched.records();
    ASSERT_EQ(records.size(), 5u);
    for (uint32_t k = 1; k <= 5; ++k) {
        EXPECT_EQ(records[k - 1].seq, k);
        EXPECT_EQ(records[k - 1].srcId, 555u);
        EXPECT_EQ(records[k - 1].cmd, FRAME_CMD_WEBRTC_SIGNAL);
    }
    EXPECT_EQ(link.receivedQueueSize(), 0u);
}

}  // namespace
}  // namespace linktest
