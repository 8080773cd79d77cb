/*
 * Checks which key and which initialisation vector VideoStreamReader uses when the account's
 * camera key changes in the middle of a stream. Packets go in through writeStreamPacket, and a
 * subclass catches the finished messages at writePieces instead of sending them. The expected
 * bodies are sealed separately with EncodeCBCAES and compared byte for byte. The key lives in the
 * AccountData singleton, so the fixture sets it before a test and puts it back afterwards.
 */
#include "core/firmware/camera/VideoStreamReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/account/AccountData.h"
#include "core/foundation/NetWorkData.h"
#include "core/security/AesCipher.h"

namespace {

const std::string kKey = "0123456789abcdef";
const std::string kNewKey = "fedcba9876543210";
using Iv = std::array<unsigned char, 16>;

// The type is the first byte of a written message and the body starts after its five-byte header.
// The four header bytes between them are not kept.
struct Message {
    uint8_t type;
    std::string body;
};

// The reader with its socket replaced by a list of the messages it wrote.
class CapturedStream : public fwcmd::VideoStreamReader {
public:
    // No descriptor is needed because writePieces is overridden.
    CapturedStream() : VideoStreamReader(-1, [] { return true; }) {}
    std::vector<Message> messages;

protected:
    // One call is one message, handed over as scattered pieces that are joined here before the
    // header is cut off. Returning true tells the reader that the write succeeded, so it carries
    // on.
    bool writePieces(iovec* pieces, int count) override {
        std::string bytes;
        for (int i = 0; i < count; ++i) bytes.append(static_cast<const char*>(pieces[i].iov_base), pieces[i].iov_len);
        messages.push_back({static_cast<uint8_t>(bytes[0]), bytes.substr(5)});
        return true;
    }
};

struct Packet {
    uint8_t type;
    uint32_t time;
    std::string payload;
    // The view points into payload without copying it, so the packet must stay alive and unchanged
    // while the view is in use.
    t_VideoPacket view() {
        return {type, time, static_cast<uint32_t>(payload.size()), reinterpret_cast<uint8_t*>(payload.data())};
    }
    std::string record() {
        std::string r;
        appendVideoPacketRecord(r, view());
        return r;
    }
};

class VideoStreamKey : public ::testing::Test {
protected:
    void SetUp() override {
        NetWorkData::getInstance()->m_iEnable = 0;
        AccountData::getInstance()->setCameraKey(kKey);
    }
    void TearDown() override { AccountData::getInstance()->setCameraKey(kKey); }

    long write(Packet& p) { return stream->writeStreamPacket(p.view(), p.type == FRAME_TYPE_KEY); }
    // The vector is taken by value because the cipher gets a writable pointer to it; the caller's
    // array stays as it was.
    static std::string seal(const std::string& key, const std::string& plain, Iv iv) {
        return EncodeCBCAES(key, plain, iv.data());
    }

    std::unique_ptr<CapturedStream> stream = std::make_unique<CapturedStream>();
};

// The reader keeps the account's key between units: a key the account changes mid-stream
// seals the very next run, continuing the chain, and the next key frame.
TEST_F(VideoStreamKey, AKeyChangedMidStreamSealsTheNextUnit) {
    Packet first{FRAME_TYPE_KEY, 0, std::string(40, 'k')};
    // A record adds 9 bytes to its payload, so 23 + 9 = 32 bytes, two whole AES blocks. Nothing is
    // left over to wait for the next packet, and each write yields its own message.
    Packet before{FRAME_TYPE_VIDEO, 40, std::string(23, 'a')};  // 32-byte records: one run each
    Packet after{FRAME_TYPE_VIDEO, 80, std::string(23, 'b')};
    Packet second{FRAME_TYPE_KEY, 120, std::string(40, 'K')};

    ASSERT_NE(write(first), 0);
    ASSERT_NE(write(before), 0);
    AccountData::getInstance()->setCameraKey(kNewKey);
    ASSERT_NE(write(after), 0);
    ASSERT_NE(write(second), 0);

    const std::vector<Message>& m = stream->messages;
    ASSERT_EQ(m.size(), 4u);
    EXPECT_EQ(m[0].type, fwcmd::VideoStreamReader::kKeyFrameMessage);
    EXPECT_EQ(m[0].body, seal(kKey, first.record(), Iv{}));
    EXPECT_EQ(m[1].type, fwcmd::VideoStreamReader::kBlockMessage);
    // The first run after a key frame starts from a zero vector and does not continue from the key
    // frame's ciphertext.
    EXPECT_EQ(m[1].body, seal(kKey, before.record(), Iv{}));
    // In CBC the last ciphertext block serves as the vector of what follows. The run after the
    // change is therefore sealed with the new key but chained to the last 16 bytes sealed with the
    // old one.
    Iv chained;
    std::copy(m[1].body.end() - 16, m[1].body.end(), chained.begin());
    EXPECT_EQ(m[2].body, seal(kNewKey, after.record(), chained));
    EXPECT_EQ(m[3].type, fwcmd::VideoStreamReader::kKeyFrameMessage);
    // A key frame starts from the zero vector again, whatever the chain had reached.
    EXPECT_EQ(m[3].body, seal(kNewKey, second.record(), Iv{}));
}

}  // namespace
