// The clip notices kept until the cloud link has proof the service read them: the store's
// files, and the proof rule of the link (an answer to a frame written after the notice)
// against a loopback peer that reads the link's frames and answers as the test says.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/FrameSplitter.h"
#include "core/cloudlink/HubFrame.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/UniqueFd.h"
#include "core/upload/ClipNotices.h"
#include "tests/core/upload/ClipCacheFixture.h"
#include "tests/support/LogCapture.h"
#include "tests/support/ScratchDir.h"

namespace {

// Must equal what the fixture's Session::sessionKey() returns, since the peer's splitter is given
// it to read the link's frames.
const std::string kSessionKey = "link-session-key";

// The smallest notice these tests use; only the clip name varies, so two notices compare equal
// exactly when their names do.
std::string notice(const std::string& fileName) {
    return "{\"cameraId\":1234,\"fileName\":\"" + fileName + "\",\"startTime\":1,\"endTime\":2}";
}

// The fixture's link without threads (the test runs its passes), and the loopback peer it
// connects to.
class NoticeLink : public ClipCacheFixture {
protected:
    // A failed ASSERT in the base SetUp() only returns from that function, so it is checked here:
    // accept() without a connected link would block.
    void SetUp() override {
        ClipCacheFixture::SetUp();
        if (!HasFatalFailure()) accept();
    }

    // Takes the connection the link has already opened; accept4 blocks when none is pending. The
    // splitter is reset so that bytes left from an earlier connection are not joined to the new
    // stream.
    void accept() {
        m_peer.reset(::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_TRUE(m_peer);
        m_splitter.reset();
    }
    // Reconnects after drop(): one pass of the link, then the peer takes the new connection from
    // the backlog.
    void connect() {
        m_link->NetProcess();
        ASSERT_EQ(m_link->GetConnectState(), 1);
        accept();
    }

    // The link writes what it queued.
    void write() { m_link->SendFrame(); }
    // The peer answers the request of sequence number `seq`, or sends the heart-beat sign.
    void answer(uint32_t seq) {
        // The sequence number is what ties this answer to a request; the destination 7 is the
        // address the fixture's Session reports.
        HubFrame frame;
        frame.seq = seq;
        frame.srcId = 0xFFFFFFFF;
        frame.dstId = 7;
        frame.cmd = FRAME_CMD_B2_UPLOAD_URL;
        frame.type = FRAME_CMD_RES;
        frame.payload = "{}";
        peerWrites(frame.encode(FRAME_ENCRYPT_NONE, {}));
    }
    // The heart-beat sign is one bare byte, not an encoded frame, and carries no sequence number.
    // Which heart-beat it answers can only follow from the order of the traffic.
    void sign() { peerWrites(std::string(1, static_cast<char>(FRAME_SIGN_HEART_BEAT))); }
    void peerWrites(const std::string& bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into a failed assertion instead of a
        // SIGPIPE that would end the test program. The loop below gives the link up to 200 passes
        // 10 ms apart, about 2 s, and stops at the first pass that returns true.
        ASSERT_EQ(::send(m_peer.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
        // The link reads once the bytes are there.
        for (int i = 0; i < 200 && !m_link->NetProcess(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The peer closes the connection; the link sees it.
    void drop() {
        // Closing the peer's end is noticed only when the link runs a pass, so passes are made
        // until the state leaves 1, for about 2 s at most.
        m_peer.reset();
        for (int i = 0; i < 200 && m_link->GetConnectState() == 1; ++i) {
            m_link->NetProcess();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NE(m_link->GetConnectState(), 1);
    }
    // Queues a request and returns the sequence number the link gave it, which answer() needs
    // later. EXPECT is used because a fatal ASSERT cannot stand in a function that returns a
    // value.
    int request() {
        int seq = -1;
        EXPECT_TRUE(m_link->sendFrame2(FRAME_CMD_B2_UPLOAD_URL, FRAME_CMD_REQ, "{}", &seq, FRAME_ENCRYPT_NONE, 0xFFFFFFFF));
        return seq;
    }

    // The clip notices the peer has read by now (on its current connection, since the last call).
    std::vector<std::string> noticesRead() {
        // The strings are whole notice payloads, not bare clip names. Reading consumes them, so a
        // second call returns just what arrived in between.
        std::vector<std::string> names;
        if (!m_peer) return names;
        char buffer[8192];
        pollfd ready{m_peer.get(), POLLIN, 0};
        // A timeout of 0 makes poll return at once, so an empty socket ends the loop instead of
        // blocking the test; a recv of 0 means the link closed its end.
        while (::poll(&ready, 1, 0) > 0) {
            const ssize_t got = ::recv(m_peer.get(), buffer, sizeof buffer, 0);
            if (got <= 0) break;
            FrameSplit split;
            // The splitter is a member rather than a local, so its state carries from one chunk to
            // the next within a connection.
            m_splitter.feed(std::string_view(buffer, static_cast<size_t>(got)), kSessionKey, split);
            for (const HubFrame& frame : split.frames)
                if (frame.cmd == FRAME_CMD_STORAGE_CLIP_NOTICE) names.push_back(frame.payload);
        }
        return names;
    }

    ScratchDir m_dir;
    UniqueFd m_peer;
    FrameSplitter m_splitter;
};

// What happens on the link before the notice is sent and after it.
enum class Step { Request, HeartBeat, Write, AnswerFirstRequest, AnswerLastRequest, Sign, Drop };
// Delivered: the notice and its file are gone. Waits: it is still held, and the peer has read it
// once. ResentOnceAfterTheSignIn: the connection was lost, so it has to go again on the next one.
enum class Outcome { Delivered, Waits, ResentOnceAfterTheSignIn };
// `before` runs ahead of ClipNotices::send() and `after` behind it, so a request's place in the
// row decides whether its answer can count as proof.
struct ProofRow {
    const char* name;
    std::vector<Step> before;
    std::vector<Step> after;
    Outcome outcome;
};
// Found by gtest through argument-dependent lookup; without it a failing row is printed as raw
// bytes.
void PrintTo(const ProofRow& row, std::ostream* out) { *out << row.name; }

class NoticeProof : public NoticeLink, public ::testing::WithParamInterface<ProofRow> {
protected:
    // Plays the steps in order. Request and HeartBeat only queue a frame, which reaches the peer
    // at the next Write. The Answer steps pick from m_seqs, so a row must hold a Request before
    // them, or front() and back() would read an empty vector.
    void run(const std::vector<Step>& steps) {
        for (Step step : steps) {
            switch (step) {
                case Step::Request: m_seqs.push_back(static_cast<uint32_t>(request())); break;
                case Step::HeartBeat: m_link->SendKeepaliveRpt(); break;
                case Step::Write: write(); break;
                case Step::AnswerFirstRequest: answer(m_seqs.front()); break;
                case Step::AnswerLastRequest: answer(m_seqs.back()); break;
                case Step::Sign: sign(); break;
                case Step::Drop: drop(); break;
            }
        }
    }
    std::vector<uint32_t> m_seqs;
};

// Each row sends one notice and then makes a single pass as a signed-in client. The first two
// outcomes end in the switch; the rows with a drop go on through the reconnection below it.
TEST_P(NoticeProof, ANoticeIsLetGoOnlyOnProofAndSentAgainAfterADrop) {
    const ProofRow& row = GetParam();
    ClipNotices notices(m_dir.path().string());
    run(row.before);
    // send() leaves the notice queued in the link; the row's own Write step, if it has one, puts
    // it on the wire.
    ASSERT_TRUE(notices.send(m_link.get(), notice("clip-a")));
    run(row.after);
    notices.pass(m_link.get(), true);
    const std::vector<std::string> read = noticesRead();
    switch (row.outcome) {
        case Outcome::Delivered:
            EXPECT_TRUE(notices.pending().empty());
            EXPECT_TRUE(std::filesystem::is_empty(m_dir.path())) << "its file is gone";
            EXPECT_EQ(read.size(), 1u);
            return;
        case Outcome::Waits:
            EXPECT_EQ(notices.pending().size(), 1u);
            EXPECT_EQ(read.size(), 1u) << "not sent again while its connection lives";
            return;
        case Outcome::ResentOnceAfterTheSignIn:
            break;
    }
    // Link down: nothing goes; not before the sign-in either.
    notices.pass(m_link.get(), false);
    // The link is connected again from here, but the next pass still gets false for its sign-in
    // flag, so the notice has to stay where it is.
    connect();
    notices.pass(m_link.get(), false);
    write();
    EXPECT_TRUE(noticesRead().empty()) << "not before the sign-in";
    notices.pass(m_link.get(), true);
    // The second pass must not queue another copy: the notice already travels on this connection,
    // and the peer is expected to read exactly one.
    notices.pass(m_link.get(), true);
    write();
    EXPECT_EQ(noticesRead(), std::vector<std::string>{notice("clip-a")}) << "sent again once";
    ASSERT_EQ(notices.pending().size(), 1u) << "kept until its own proof";
    // Sending again is not proof. A fresh request is queued behind the resent notice, and once its
    // answer is in, the next pass lets go of the notice and its file.
    m_seqs.push_back(static_cast<uint32_t>(request()));
    write();
    answer(m_seqs.back());
    notices.pass(m_link.get(), true);
    EXPECT_TRUE(notices.pending().empty());
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.path()));
}

using S = Step;
// In LaterRequestInTheSameWrite the notice is queued first and the request second, and one write
// carries both; the order in the stream is enough, so the answer proves the notice was read. In
// AnswerToAnEarlierRequest the request left before the notice, so its answer says nothing about it
// and the notice waits. The two heart-beat rows repeat this pair with the sign.
INSTANTIATE_TEST_SUITE_P(
    Rows, NoticeProof,
    ::testing::Values(
        ProofRow{"AnswerToALaterRequest", {}, {S::Write, S::Request, S::Write, S::AnswerLastRequest}, Outcome::Delivered},
        ProofRow{"SignAnsweringALaterHeartBeat", {}, {S::Write, S::HeartBeat, S::Write, S::Sign}, Outcome::Delivered},
        ProofRow{"LaterRequestInTheSameWrite", {}, {S::Request, S::Write, S::AnswerLastRequest}, Outcome::Delivered},
        ProofRow{"AnswerToAnEarlierRequest", {S::Request, S::Write}, {S::Write, S::AnswerFirstRequest}, Outcome::Waits},
        ProofRow{"SignAnsweringAnEarlierHeartBeat", {S::HeartBeat, S::Write}, {S::Write, S::Sign}, Outcome::Waits},
        ProofRow{"NoAnswerYet", {}, {S::Write, S::Request, S::Write}, Outcome::Waits},
        ProofRow{"DropAfterItWasWritten", {}, {S::Write, S::Drop}, Outcome::ResentOnceAfterTheSignIn},
        ProofRow{"DropWhileItWasQueued", {}, {S::Drop}, Outcome::ResentOnceAfterTheSignIn},
        ProofRow{"DropBeforeTheLaterRequestsAnswer", {}, {S::Write, S::Request, S::Write, S::Drop},
                 Outcome::ResentOnceAfterTheSignIn}),
    [](const ::testing::TestParamInfo<ProofRow>& info) { return std::string(info.param.name); });

// The inner block stands for the earlier run: its ClipNotices goes away with the notice queued but
// unwritten, leaving the file as the sole trace.
TEST_F(NoticeLink, ANoticeKeptByAnEarlierRunIsSentAfterTheSignInAndItsFileIs0600) {
    {
        ClipNotices first(m_dir.path().string());
        ASSERT_TRUE(first.send(m_link.get(), notice("clip-b")));
        const std::vector<std::string> files = first.fileNames();
        ASSERT_EQ(files.size(), 1u);
        struct stat st {};
        ASSERT_EQ(::stat(m_dir.file(files[0]).c_str(), &st), 0);
        // The mask leaves the permission bits and removes the file type that st_mode also holds.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }  // the run ends before the notice is written (a kill -9)
    // Ends the connection on which the first copy was queued, so what the peer reads later comes
    // from the second object.
    drop();
    connect();
    ClipNotices next(m_dir.path().string());
    // The constructor has already loaded the file: the notice is pending before any pass is made.
    EXPECT_EQ(next.pending(), std::vector<std::string>{notice("clip-b")});
    next.pass(m_link.get(), true);
    write();
    EXPECT_EQ(noticesRead(), std::vector<std::string>{notice("clip-b")});
}

// With the link down send() returns false and must leave neither an entry nor a file, so the
// caller still owns the matter and can try again.
TEST_F(NoticeLink, ANoticeTheLinkRefusesIsNotKept) {
    ClipNotices notices(m_dir.path().string());
    drop();
    EXPECT_FALSE(notices.send(m_link.get(), notice("clip-c")));
    EXPECT_TRUE(notices.pending().empty());
    EXPECT_TRUE(std::filesystem::is_empty(m_dir.path()));
}

// `logLine` is just the middle of the expected message; the test puts the file name before it and
// ", dropped" after it.
struct FileRow {
    const char* name;
    const char* fileName;
    std::string bytes;
    const char* logLine;
};
void PrintTo(const FileRow& row, std::ostream* out) { *out << row.name; }

class NoticeFiles : public ::testing::TestWithParam<FileRow> {};

TEST_P(NoticeFiles, AFileWithoutAWholeNoticeIsDroppedWithALogLine) {
    const FileRow& row = GetParam();
    ScratchDir dir;
    const std::string whole = ClipNotices::encode(notice("clip-d"));
    // A good file beside the bad one shows that one damaged notice does not cost the others.
    dir.write("0000000000000001.notice", whole);
    dir.write(row.fileName, row.bytes);
    // Clips share the directory here, so the store must judge by the ending of a name and leave
    // ".clip" files alone.
    dir.write("0000000000000001_1234.clip", "a spooled clip: not the store's");
    // Has to exist before the ClipNotices object, whose constructor reads the directory, drops the
    // bad file and logs it.
    LogCapture logs;
    ClipNotices notices(dir.path().string());
    EXPECT_EQ(notices.pending(), std::vector<std::string>{notice("clip-d")});
    EXPECT_FALSE(std::filesystem::exists(dir.file(row.fileName)));
    EXPECT_TRUE(std::filesystem::exists(dir.file("0000000000000001_1234.clip")));
    // For the last row this is "clip notices: 0000000000000006.notice.part half-written, dropped",
    // expected exactly once.
    EXPECT_EQ(logs.count(std::string("clip notices: ") + row.fileName + " " + row.logLine + ", dropped"), 1);
}

const std::string kWhole = ClipNotices::encode(notice("clip-e"));
// The rows fail for different reasons: CutShort lacks the last 5 bytes, NotANotice was not made by
// encode(), and NoClipName is encoded properly but names no clip. HalfWritten holds a complete
// notice and is dropped for its ".part" name alone.
INSTANTIATE_TEST_SUITE_P(
    Rows, NoticeFiles,
    ::testing::Values(FileRow{"CutShort", "0000000000000002.notice", kWhole.substr(0, kWhole.size() - 5),
                              "does not hold a whole notice"},
                      FileRow{"NotANotice", "0000000000000003.notice", "{\"cameraId\":1}\n", "does not hold a whole notice"},
                      FileRow{"NoClipName", "0000000000000004.notice", ClipNotices::encode("{\"cameraId\":1}"),
                              "does not hold a whole notice"},
                      FileRow{"Empty", "0000000000000005.notice", "", "does not hold a whole notice"},
                      FileRow{"HalfWritten", "0000000000000006.notice.part", kWhole, "half-written"}),
    [](const ::testing::TestParamInfo<FileRow>& info) { return std::string(info.param.name); });

}  // namespace
