// The test cloud service checked from outside: plain sockets and bytes written out by hand,
// so that what the hub's cloud-link tests rely on is known to speak the frame protocol.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/md5.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/TestCloudServer.h"

namespace {

using Bytes = std::string;
// Drives a TestCloudServer over real loopback sockets and checks both the bytes on the wire and
// the events the server records. Free functions build and take apart frames: innerMessage makes
// the 18-byte header and payload, rsaEncrypt or aes may seal it, and outerFrame adds start byte,
// mark, length and check byte. Link carries the bytes with bounded reads, and the CloudServer
// fixture gives each of its tests a server of its own. Tests usually send first, then wait for a
// recorded event, since a completed send doesn't mean the server has read anything yet.
constexpr double kWait = 10;  // seconds; the server answers as soon as it can

// Most significant byte first: 1234 is 0x4D2 and becomes 00 00 04 D2.
Bytes u32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

// Each char goes through uint8_t first, because a signed char of 0x80 or more would spread ones
// over the higher bytes. The caller makes sure that four bytes exist from `at`.
uint32_t readU32(const Bytes& b, size_t at) {
    return (uint32_t(uint8_t(b[at])) << 24) | (uint32_t(uint8_t(b[at + 1])) << 16) |
           (uint32_t(uint8_t(b[at + 2])) << 8) | uint32_t(uint8_t(b[at + 3]));
}

// A frame's check byte is the XOR of the bytes before it, so running this over a whole intact
// frame gives 0.
uint8_t xorAll(const Bytes& b) {
    uint8_t x = 0;
    for (char c : b) x ^= uint8_t(c);
    return x;
}

// The header takes 4 + 4 + 4 + 1 + 1 + 4 = 18 bytes, which puts the payload length at offset 14
// and the payload at 18.
Bytes innerMessage(uint32_t seq, uint32_t src, uint32_t dst, uint8_t cmd, uint8_t type,
                   const Bytes& payload) {
    return u32(seq) + u32(src) + u32(dst) + char(cmd) + char(type) + u32(uint32_t(payload.size())) +
           payload;
}

// Adds 7 bytes around the body: start byte, mark, four of length and the check byte. The length
// counts the body alone. The tests use mark 0xFD for plain bodies, 0xFE for AES and 0xFF for RSA.
Bytes outerFrame(uint8_t mark, const Bytes& body) {
    Bytes f = Bytes("\xFF") + char(mark) + u32(uint32_t(body.size())) + body;
    return f + char(xorAll(f));
}

// A request has type 0 and goes to 0xFFFFFFFF; replies come back with type 1.
Bytes plainFrame(uint32_t seq, uint32_t src, uint8_t cmd, const Bytes& payload) {
    return outerFrame(0xFD, innerMessage(seq, src, 0xFFFFFFFF, cmd, 0, payload));
}

// The -1 defaults can't come from a parsed byte, so a message that was never read doesn't pass for
// command 0 or type 0.
struct Inner {
    uint32_t seq = 0, src = 0, dst = 0, plen = 0;
    int cmd = -1, type = -1;
    Bytes payload;
};

// The payload is whatever follows the header and isn't cut to `plen`, which lets a test compare
// the two. Fewer than 18 bytes give the default Inner.
Inner parseInner(const Bytes& m) {
    Inner in;
    if (m.size() < 18) return in;
    in.seq = readU32(m, 0);
    in.src = readU32(m, 4);
    in.dst = readU32(m, 8);
    in.cmd = uint8_t(m[12]);
    in.type = uint8_t(m[13]);
    in.plen = readU32(m, 14);
    in.payload = m.substr(18);
    return in;
}

// The outcome of the parse is not reported, so a reply that isn't JSON shows up in the caller's
// checks on its members.
Json::Value parseJson(const Bytes& text) {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    r->parse(text.data(), text.data() + text.size(), &v, nullptr);
    return v;
}

// Raw RSA (no padding) in zero-filled 128-byte blocks, under a PEM public key.
Bytes rsaEncrypt(const std::string& pem, Bytes data) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                  BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    // A PEM that can't be read gives an empty result, as does a failing block below.
    if (!key) return {};
    // Rounds up to whole blocks: 210 bytes become (210 + 127) / 128 = 2 blocks, so 256 bytes with
    // 46 zeros at the end.
    data.resize((data.size() + 127) / 128 * 128, '\0');
    Bytes out;
    for (size_t i = 0; i < data.size(); i += 128) {
        // Without padding the input has to be as long as the modulus, so this works for 1024-bit
        // keys. The block must also be a smaller number than the modulus; one that starts with a
        // byte below 0x80, such as ASCII text or the top byte of a small sequence number, always
        // is.
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(
            EVP_PKEY_CTX_new(key.get(), nullptr), EVP_PKEY_CTX_free);
        unsigned char block[128];
        size_t len = sizeof block;
        if (EVP_PKEY_encrypt_init(ctx.get()) <= 0 ||
            EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0 ||
            EVP_PKEY_encrypt(ctx.get(), block, &len,
                             reinterpret_cast<const unsigned char*>(data.data() + i), 128) <= 0)
            return {};
        out.append(reinterpret_cast<char*>(block), len);
    }
    return out;
}

// AES-CBC, zero IV, PKCS#7; the cipher follows the key length.
Bytes aes(bool encrypt, const Bytes& key, const Bytes& in) {
    // A 16-byte session token selects AES-128, while the 32 characters of an MD5 in hex, used as
    // text, select AES-256.
    const EVP_CIPHER* cipher = key.size() == 32 ? EVP_aes_256_cbc() : EVP_aes_128_cbc();
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                        EVP_CIPHER_CTX_free);
    unsigned char iv[16] = {};
    // PKCS#7 adds 1 to 16 bytes, so 32 spare bytes are enough in both directions.
    Bytes out(in.size() + 32, '\0');
    int len = 0, fin = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherInit_ex(ctx.get(), cipher, nullptr,
                          reinterpret_cast<const unsigned char*>(key.data()), iv, encrypt) <= 0 ||
        EVP_CipherUpdate(ctx.get(), o, &len, reinterpret_cast<const unsigned char*>(in.data()),
                         int(in.size())) <= 0 ||
        EVP_CipherFinal_ex(ctx.get(), o + len, &fin) <= 0)
        return {};
    // Cuts the buffer to the bytes produced, which drops the spare room and, when decrypting, the
    // padding. A body whose padding doesn't check out has already returned empty.
    out.resize(size_t(len + fin));
    return out;
}

// Returns 32 hex characters for the 16 digest bytes; aes() takes that text as a key as it stands.
std::string md5Hex(const std::string& text) {
    unsigned char d[16];
    unsigned int n = 0;
    EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
    return TestCloudServer::bytesToHex(Bytes(reinterpret_cast<char*>(d), n));
}

// A plain TCP client on loopback; every read is bounded by a deadline.
class Link {
public:
    Link() = default;
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
    ~Link() { shut(); }
    // Resetting the descriptor lets a test close early without the destructor closing the same
    // number again.
    void shut() {
        if (m_fd >= 0) close(m_fd);
        m_fd = -1;
    }
    // 0 on success, else the errno of the connect.
    int open(uint16_t port) {
        // Open a Link once: the descriptor is overwritten here. After a failed connect the socket
        // is still held and the destructor closes it.
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 ? 0 : errno;
    }
    // Starts a connect and reports whether it completed within `millis`.
    bool connectsWithin(uint16_t port, int millis) {
        // The non-blocking socket lets connect return at once, so that poll can set the time
        // limit. The socket stays non-blocking afterwards.
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return true;
        pollfd p{m_fd, POLLOUT, 0};
        if (poll(&p, 1, millis) != 1) return false;
        // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded.
        int err = 0;
        socklen_t len = sizeof err;
        getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &len);
        return err == 0;
    }
    // MSG_NOSIGNAL turns a write to a closed link into a failed assertion instead of a SIGPIPE.
    // The assertion leaves only this function, so the calling test runs on after recording the
    // failure.
    void send(const Bytes& b) { ASSERT_EQ(::send(m_fd, b.data(), b.size(), MSG_NOSIGNAL), ssize_t(b.size())); }
    // What arrives in one read, waiting at most `seconds` for it ("" on timeout or end).
    Bytes readSome(double seconds = kWait) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, int(seconds * 1000)) != 1) return {};
        char buf[65536];
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        return n > 0 ? Bytes(buf, size_t(n)) : Bytes();
    }
    // One deadline covers all the reads together, so data that trickles in can't stretch the wait.
    // The result is shorter than `n` on timeout, end or error.
    Bytes readExactly(size_t n, double seconds = kWait) {
        Bytes out;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (out.size() < n) {
            auto left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{m_fd, POLLIN, 0};
            // Adding 1 makes up for the truncation: with 0.4 ms left poll would get 0 and return
            // at once.
            if (poll(&p, 1, int(left.count() * 1000) + 1) != 1) break;
            char buf[65536];
            // Asks for no more than is still missing, so bytes of a following frame stay in the
            // socket for the next read.
            ssize_t got = recv(m_fd, buf, std::min(sizeof buf, n - out.size()), 0);
            if (got <= 0) break;
            out.append(buf, size_t(got));
        }
        return out;
    }
    // One whole frame off the wire, start byte to check byte.
    Bytes readFrame() {
        // Six bytes hold start, mark and body length, and the rest is the body plus one check
        // byte. The 27-byte heart-beat has length 20, so 21 bytes follow. A short head is returned
        // as it is, which callers see by its size.
        Bytes head = readExactly(6);
        if (head.size() < 6) return head;
        return head + readExactly(readU32(head, 2) + 1);
    }
    int fd() const { return m_fd; }
    // An orderly end makes the socket readable and recv return 0. Unread data gives false, so read
    // expected replies first.
    bool closedByPeer() {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, int(kWait * 1000)) != 1) return false;
        char c;
        return recv(m_fd, &c, 1, 0) == 0;
    }

private:
    int m_fd = -1;
};

// The frame of the protocol's own example: heart-beat, sequence 7, sender 1234, "{}".
const Bytes kHeartBeat27 = TestCloudServer::hexToBytes(
    "fffd00000014"
    "00000007000004d2ffffffff010000000002"
    "7b7d"
    "c2");

// googletest builds a new fixture for each test, so behaviours, overrides and recorded events
// don't carry over from one test to another.
class CloudServer : public ::testing::Test {
protected:
    // A fatal failure here makes googletest skip the test body, so tests can take the ports and
    // keys as present.
    void SetUp() override { ASSERT_TRUE(server.start()) << server.error(); }

    // Sends a plain request and returns the reply frame's inner message (plain replies).
    Inner ask(Link& link, uint32_t seq, uint8_t cmd, const Bytes& payload, uint32_t src = 0) {
        // The reply is parsed without deciphering, so this doesn't suit a link that has logged in.
        // A reply too short to be a frame gives the default Inner, whose `cmd` is -1.
        link.send(plainFrame(seq, src, cmd, payload));
        Bytes reply = link.readFrame();
        if (reply.size() < 7) return {};
        return parseInner(reply.substr(6, reply.size() - 7));
    }

    // Sets how one role treats connections; the tests use refuse, close, silent, hang and normal.
    // The other role keeps its own setting.
    void setAccept(const char* role, const char* mode) {
        Json::Value s;
        s["accept"] = mode;
        ASSERT_TRUE(server.setBehaviour(role, s));
    }

    TestCloudServer server;
};

TEST_F(CloudServer, DecodesTheExampleHeartBeatFrameAndAnswersWithTheLoneSign) {
    // The sizes add up as 6 bytes of head, 18 of inner header, 2 of payload and 1 check byte.
    // Checking the constant first keeps a typing error in it from looking like a server fault.
    ASSERT_EQ(kHeartBeat27.size(), 27u);
    ASSERT_EQ(xorAll(kHeartBeat27), 0);
    Link link;
    ASSERT_EQ(link.open(server.registerPort()), 0);
    link.send(kHeartBeat27);

    auto frame = server.waitForFrame(1, kWait);
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)["mark"].asUInt(), 0xFDu);
    EXPECT_EQ((*frame)["body_len"].asUInt(), 20u);
    EXPECT_EQ((*frame)["seq"].asUInt(), 7u);
    EXPECT_EQ((*frame)["src"].asUInt(), 1234u);
    EXPECT_EQ((*frame)["dst"].asUInt(), 0xFFFFFFFFu);
    EXPECT_EQ((*frame)["type"].asUInt(), 0u);
    EXPECT_EQ((*frame)["plen"].asUInt(), 2u);
    EXPECT_EQ((*frame)["payload"].asString(), "{}");
    EXPECT_EQ((*frame)["role"].asString(), "register");
    // This answer is a single byte and not a frame, so readFrame would wait for a head that
    // doesn't come.
    EXPECT_EQ(link.readSome(), "\xFE");
}

// `name` becomes part of the test's name and `policy` is the value given to the server.
struct HeartBeatCase {
    const char* name;
    const char* policy;
};

// googletest finds this by argument type and prints the name instead of the raw bytes of the
// struct.
void PrintTo(const HeartBeatCase& c, std::ostream* os) { *os << c.name; }

class HeartBeatPolicy : public CloudServer, public ::testing::WithParamInterface<HeartBeatCase> {};

// The registration request sent behind the heart-beat makes a missing answer visible without
// waiting for a timeout: under "none" the first frame back has sequence 99, under "frame" it has
// 7.
TEST_P(HeartBeatPolicy, AnswersAsTold) {
    Json::Value s;
    s["heartbeat"] = GetParam().policy;
    ASSERT_TRUE(server.setBehaviour("app", s));
    Link link;
    ASSERT_EQ(link.open(server.appPort()), 0);
    link.send(kHeartBeat27);
    // A registration request right after: whatever came before its reply is the answer.
    link.send(plainFrame(99, 1234, 2, "{\"uuid\":\"a\"}\n"));
    // The sign has to be handled before readFrame, which would take it for the start byte of a
    // frame.
    if (Bytes(GetParam().policy) == "sign") {
        EXPECT_EQ(link.readExactly(1), "\xFE");
        return;
    }
    Bytes first = link.readFrame();
    ASSERT_GE(first.size(), 7u);
    Inner in = parseInner(first.substr(6, first.size() - 7));
    // An answer frame repeats the request's sequence and payload, has type 1 and is addressed to
    // the sender, 1234.
    if (Bytes(GetParam().policy) == "frame") {
        EXPECT_EQ(in.cmd, 1);
        EXPECT_EQ(in.type, 1);
        EXPECT_EQ(in.seq, 7u);
        EXPECT_EQ(in.dst, 1234u);
        EXPECT_EQ(in.payload, "{}");
    } else {
        EXPECT_EQ(in.cmd, 2) << "no answer to the heart-beat was expected";
        EXPECT_EQ(in.seq, 99u);
    }
}

// googletest accepts only letters, digits and underscores in these names, which is why the cases
// carry a name of their own.
INSTANTIATE_TEST_SUITE_P(Policies, HeartBeatPolicy,
                         ::testing::Values(HeartBeatCase{"Sign", "sign"},
                                           HeartBeatCase{"Frame", "frame"},
                                           HeartBeatCase{"None", "none"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudServer, RegistrationReplyIsAByteCorrectFrameEchoingTheSequence) {
    Link link;
    ASSERT_EQ(link.open(server.registerPort()), 0);
    // Four different bytes in the sequence would show a swapped byte order in the echo.
    link.send(plainFrame(0x01020304, 0, 2, "{\"uuid\":\"SN-1\",\"publicKey\":\"k\"}\n"));
    Bytes reply = link.readFrame();
    // 25 is the smallest whole frame, 7 bytes of framing and 18 of inner header, so the fixed
    // offsets read below exist.
    ASSERT_GE(reply.size(), 25u);
    EXPECT_EQ(uint8_t(reply[0]), 0xFF);
    EXPECT_EQ(uint8_t(reply[1]), 0xFD) << "no session key yet: plain";
    EXPECT_EQ(readU32(reply, 2), reply.size() - 7);
    EXPECT_EQ(xorAll(reply), 0) << "the check byte makes the XOR of the frame 0";

    Inner in = parseInner(reply.substr(6, reply.size() - 7));
    EXPECT_EQ(in.seq, 0x01020304u);
    EXPECT_EQ(in.src, 0xFFFFFFFFu);
    EXPECT_EQ(in.dst, 0u) << "addressed to the request's sender";
    EXPECT_EQ(in.cmd, 2);
    EXPECT_EQ(in.type, 1);
    EXPECT_EQ(in.plen, in.payload.size());
    Json::Value body = parseJson(in.payload);
    EXPECT_EQ(body["status"].asInt(), 1);
    EXPECT_GT(body["addrId"].asUInt(), 0u);
    EXPECT_EQ(body["publicKey"].asString(), server.publicKeyPem());

    // The same hub (same uuid) keeps its address id.
    Inner again = ask(link, 5, 2, "{\"uuid\":\"SN-1\"}\n");
    EXPECT_EQ(parseJson(again.payload)["addrId"], body["addrId"]);
}

// Has no fixture because the option must be set before the server is constructed. The sender lies
// at offset 10 of the frame: 6 bytes of head, then 4 of sequence.
TEST(CloudServerOptions, SenderIdIsTheConfiguredOne) {
    TestCloudServer::Options o;
    o.serverId = 777;
    TestCloudServer server(o);
    ASSERT_TRUE(server.start()) << server.error();
    Link link;
    ASSERT_EQ(link.open(server.registerPort()), 0);
    link.send(plainFrame(3, 0, 2, "{}"));
    Bytes reply = link.readFrame();
    ASSERT_GE(reply.size(), 25u);
    EXPECT_EQ(readU32(reply, 10), 777u);
}

TEST_F(CloudServer, DeciphersRawRsaBodiesUnderItsPublicKey) {
    Link link;
    ASSERT_EQ(link.open(server.registerPort()), 0);
    // Over 128 bytes, so two blocks, the second zero-filled.
    Bytes payload = "{\"publicKey\":\"" + Bytes(120, 'p') +
                    "\",\"email\":\"owner@example.test\",\"password\":\"hunter2-test\"}\n";
    Bytes inner = innerMessage(41, 100001, 0xFFFFFFFF, 5, 0, payload);
    Bytes body = rsaEncrypt(server.publicKeyPem(), inner);
    ASSERT_EQ(body.size(), 256u);
    Bytes wire = outerFrame(0xFF, body);
    ASSERT_EQ(wire.substr(0, 2), "\xFF\xFF");
    link.send(wire);

    auto frame = server.waitForFrame(5, kWait);
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)["mark"].asUInt(), 0xFFu);
    EXPECT_EQ((*frame)["seq"].asUInt(), 41u);
    // The deciphered blocks end in 46 zero bytes, so equality holds only if the payload is cut to
    // its stated length.
    EXPECT_EQ((*frame)["payload"].asString(), payload) << "the zero fill is not payload";
    EXPECT_EQ((*frame)["json"]["email"].asString(), "owner@example.test");

    Bytes reply = link.readFrame();
    // No session key was agreed in this request, so the reply is plain and can be parsed directly.
    Inner in = parseInner(reply.substr(6, reply.size() - 7));
    EXPECT_EQ(in.seq, 41u);
    EXPECT_EQ(in.dst, 100001u);
    Json::Value info = parseJson(in.payload);
    EXPECT_EQ(info["status"].asInt(), 1);
    // This reply sends the hub on from the registration port to the app port.
    EXPECT_EQ(info["serverInfo"]["server_ip"].asString(), "127.0.0.1");
    EXPECT_EQ(info["serverInfo"]["server_port"].asUInt(), server.appPort());
}

// The registration and app servers have keys of their own: the address-info reply (0x03)
// names the app server's, and a frame sealed for one role is unreadable at the other.
TEST_F(CloudServer, EachRoleHasItsOwnKey) {
    // Were the two keys equal, the wrong-key part below would prove nothing.
    ASSERT_NE(server.appPublicKeyPem(), server.publicKeyPem());
    Link app;
    ASSERT_EQ(app.open(server.appPort()), 0);
    EXPECT_EQ(parseJson(ask(app, 7, 3, "{\"addrId\":0}\n").payload)["info"]["public_key"].asString(),
              server.appPublicKeyPem());

    Link reg;
    ASSERT_EQ(reg.open(server.registerPort()), 0);
    const Bytes request = innerMessage(8, 100001, 0xFFFFFFFF, 5, 0, "{\"email\":\"owner@example.test\"}\n");
    // Sealed with the app server's key but sent to the registration port, so it must be recorded
    // as bad there.
    reg.send(outerFrame(0xFF, rsaEncrypt(server.appPublicKeyPem(), request)));
    Json::Value bad;
    bad["event"] = "bad";
    bad["role"] = "register";
    EXPECT_TRUE(server.waitFor(bad, kWait));
    // The same request under the right key goes over the same link, which shows that the
    // unreadable frame didn't cost the connection.
    reg.send(outerFrame(0xFF, rsaEncrypt(server.publicKeyPem(), request)));
    EXPECT_TRUE(server.waitForFrame(5, kWait));
}

// Sends the e-mail login (sequence 10) whose token becomes the session key; returns the key.
Bytes sendLogin(Link& link, const TestCloudServer& server) {
    // The 32 hex digits of the token stand for 16 bytes, so aes() uses AES-128. The token here and
    // the one in the return line must stay the same.
    Bytes login = "{\"email\":\"owner@example.test\",\"password\":\"hunter2-test\",\"mode\":3,"
                  "\"token\":\"00112233445566778899aabbccddeeff\",\"socket_version\":2}\n";
    // Sealed with the app server's key, so `link` must be open to that role's port. The reply is
    // left for the caller to read.
    link.send(outerFrame(0xFF, rsaEncrypt(server.appPublicKeyPem(),
                                          innerMessage(10, 100001, 0xFFFFFFFF, 0x11, 0, login))));
    return TestCloudServer::hexToBytes("00112233445566778899aabbccddeeff");
}

TEST_F(CloudServer, LoginTokenBecomesTheSessionKeyForAesBothWays) {
    Link link;
    ASSERT_EQ(link.open(server.appPort()), 0);
    const Bytes key = sendLogin(link, server);
    Bytes reply = link.readFrame();
    ASSERT_GE(reply.size(), 7u);
    // The key counts from the login's own reply onward, not just from the next request.
    EXPECT_EQ(uint8_t(reply[1]), 0xFE) << "answers under the session key";
    EXPECT_EQ(xorAll(reply), 0);
    Inner in = parseInner(aes(false, key, reply.substr(6, reply.size() - 7)));
    EXPECT_EQ(in.cmd, 0x11);
    EXPECT_EQ(in.seq, 10u);
    Json::Value body = parseJson(in.payload);
    EXPECT_EQ(body["status"].asInt(), 1);
    EXPECT_EQ(body["token"].asString(), "00112233445566778899aabbccddeeff");
    EXPECT_TRUE(body["modeInfo"]["hubInfo"].isObject());
    EXPECT_TRUE(body["authInfo"].isNull());

    // The user form of the camera key opens with the MD5 of the auth code and is intact.
    Bytes userForm = TestCloudServer::hexToBytes(body["userInfo"]["auth_key"].asString());
    // The key is the 32-character hex text itself, which makes this AES-256, unlike the frames of
    // the session.
    Bytes keyText = aes(false, md5Hex("481516"), userForm);
    ASSERT_EQ(keyText.size(), 64u);
    // The 64 characters are a 32-character key followed by the MD5 of that key in hex, so the
    // second half verifies the first.
    EXPECT_EQ(keyText.substr(32), md5Hex(keyText.substr(0, 32)));

    // An AES request under the same key is read and answered.
    Bytes list = "{\"userId\":4242}\n";
    // Command 0x24 now travels under the token in both directions: the server must decipher the
    // request and its acknowledgement must open with the same key.
    link.send(outerFrame(0xFE, aes(true, key, innerMessage(11, 100001, 0xFFFFFFFF, 0x24, 0, list))));
    auto frame = server.waitForFrame(0x24, kWait);
    ASSERT_TRUE(frame);
    EXPECT_EQ((*frame)["mark"].asUInt(), 0xFEu);
    EXPECT_EQ((*frame)["payload"].asString(), list);
    Bytes ack = link.readFrame();
    EXPECT_EQ(parseJson(parseInner(aes(false, key, ack.substr(6, ack.size() - 7))).payload)["status"]
                  .asInt(),
              1);

    // A new link is read with the key of the last login until it logs in itself.
    Link second;
    ASSERT_EQ(second.open(server.appPort()), 0);
    // This link has sent no login, so the frame can be read only with the key learned on the first
    // one.
    second.send(outerFrame(0xFE, aes(true, key, innerMessage(12, 100001, 0xFFFFFFFF, 0x66, 0, list))));
    EXPECT_TRUE(server.waitForFrame(0x66, kWait));
}

TEST_F(CloudServer, AnswersTheAccountListsItWasGiven) {
    Json::Value account(Json::objectValue);
    account["cameras"] = parseJson(R"([{"id":5001,"hub_id":6001},{"id":5201,"hub_id":7001}])");
    account["storage_plans"] = parseJson(R"([{"id":12,"camera_id":5001,"plan":"p24"}])");
    account["binded_plans"] = parseJson(R"({"V10-0001-TEST":{"DID":"V10-0001-TEST","end":300}})");
    account["drive_tokens"] = parseJson(R"({"accessToken":"a","refreshToken":"r"})");
    ASSERT_TRUE(server.setAccount(account));

    Link link;
    ASSERT_EQ(link.open(server.appPort()), 0);
    const Bytes key = sendLogin(link, server);
    // Takes the login reply off the link; otherwise the first list request below would read it as
    // its own answer and later ones would be one behind.
    link.readFrame();
    uint32_t seq = 11;
    // Hides the fixture's ask(), which parses replies as plain. This one encrypts the request,
    // numbers it and deciphers the reply.
    auto ask = [&](uint8_t cmd, const Bytes& body) {
        link.send(outerFrame(0xFE, aes(true, key, innerMessage(seq++, 100001, 0xFFFFFFFF, cmd, 0, body))));
        Bytes reply = link.readFrame();
        return parseJson(parseInner(aes(false, key, reply.substr(6, reply.size() - 7))).payload);
    };

    Json::Value cameras = ask(0x24, "{}\n");
    EXPECT_EQ(cameras["status"].asInt(), 1);
    EXPECT_EQ(cameras["list"], account["cameras"]);
    EXPECT_EQ(ask(0x83, "{}\n")["list"], account["storage_plans"]);
    // The plan is looked up by the DID in the request, and its fields stand directly in the reply
    // rather than in a list.
    EXPECT_EQ(ask(0xB3, "{\"DID\":\"V10-0001-TEST\"}\n")["end"].asInt(), 300);
    EXPECT_FALSE(ask(0xB3, "{\"DID\":\"other\"}\n").isMember("DID")) << "no plan bound to another device";
    EXPECT_EQ(ask(0x88, "{}\n")["refreshToken"].asString(), "r");
    // Lists never given answer a bare status.
    Json::Value schedules = ask(0x66, "{}\n");
    EXPECT_EQ(schedules["status"].asInt(), 1);
    EXPECT_FALSE(schedules.isMember("data"));
}

TEST_F(CloudServer, PausedReadingBacksUpTheWriterAndLosesNothing) {
    Json::Value s;
    // With reading paused, data piles up in the kernel. Small buffers at both ends keep the amount
    // needed to fill them low.
    s["pause_read"] = true;
    s["rcvbuf"] = 4096;
    ASSERT_TRUE(server.setBehaviour("app", s));
    Link link;
    ASSERT_EQ(link.open(server.appPort()), 0);
    int small = 4096;
    setsockopt(link.fd(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    // A blocking send would hang once the buffers are full; this way it returns short or fails,
    // and the loop below can end.
    fcntl(link.fd(), F_SETFL, fcntl(link.fd(), F_GETFL) | O_NONBLOCK);

    // Write until the kernel takes no more; a frame it took in part is finished later.
    Bytes rest;
    int frames = 0;
    // Ends when a send takes part of a frame, leaving its tail in `rest`, or takes nothing. A
    // refused frame breaks out before the count, so `frames` covers just those that reached the
    // kernel at least in part.
    while (rest.empty() && frames < 100000) {
        Bytes f = plainFrame(uint32_t(frames), 9, 0x0E, "[{\"error_type\":\"" + Bytes(180, 'x') + "\"}]");
        ssize_t n = ::send(link.fd(), f.data(), f.size(), MSG_NOSIGNAL);
        if (n < 0) break;
        ++frames;
        rest = f.substr(size_t(n));
    }
    ASSERT_LT(frames, 100000) << "the server kept reading";
    // Blocking again, so that the tail can wait for room while the server catches up.
    fcntl(link.fd(), F_SETFL, fcntl(link.fd(), F_GETFL) & ~O_NONBLOCK);

    s["pause_read"] = false;
    ASSERT_TRUE(server.setBehaviour("app", s));
    // The stream must go on exactly where it was cut, or the server would lose its place in the
    // frames. When the last frame went in whole, `rest` is empty and this sends nothing.
    link.send(rest);
    Json::Value m;
    m["event"] = "frame";
    m["cmd"] = 0x0E;
    // Waits for as many matching events as there were frames. Sequences start at 0, so with 50
    // frames the last must be 49; a lost frame would leave the wait unfulfilled.
    auto last = server.waitFor(m, kWait, 0, frames);
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)["seq"].asInt(), frames - 1);
    Json::Value bad;
    bad["event"] = "bad";
    EXPECT_TRUE(server.events(bad).empty());
}

// `reason` must equal the text the server records for the damage.
struct DamageCase {
    const char* name;
    Bytes bytes;
    const char* reason;
};

// Flipping the lowest bit makes the XOR over the frame 1 instead of 0 and leaves the other bytes
// intact.
Bytes withCheckFlipped(Bytes f) {
    f.back() = char(f.back() ^ 1);
    return f;
}

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class InboundDamage : public CloudServer, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(InboundDamage, IsRecordedAndTheNextGoodFrameIsRead) {
    Link link;
    ASSERT_EQ(link.open(server.appPort()), 0);
    link.send(GetParam().bytes);
    Json::Value bad;
    bad["event"] = "bad";
    auto e = server.waitFor(bad, kWait);
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)["reason"].asString(), GetParam().reason);
    // Uses command 2, while the damaged frame with a whole header has command 1, so this wait
    // can't be met by the damaged one.
    link.send(plainFrame(8, 1, 2, "{}"));
    EXPECT_TRUE(server.waitForFrame(2, kWait));
}

// The cases sit close to the limits: length 0x00100001 is 1048577, one above 1 MiB, and 17 bytes
// is one short of an inner header. The case without a start byte contains no 0xFF at all.
INSTANTIATE_TEST_SUITE_P(
    Cases, InboundDamage,
    ::testing::Values(
        DamageCase{"BadCheckByte", withCheckFlipped(plainFrame(1, 1, 1, "{}")), "check byte"},
        DamageCase{"OversizedLength", TestCloudServer::hexToBytes("fffd0010000100"),
                   "length 1048577"},
        DamageCase{"NoStartByte", "\x01\x02\x03", "framing"},
        DamageCase{"AesBeforeAnyKey", outerFrame(0xFE, Bytes(32, 'x')),
                   "aes frame before any session key"},
        DamageCase{"ShortInnerMessage", outerFrame(0xFD, Bytes(17, '\0')),
                   "inner message of 17 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudServer, ACloseInsideAFrameIsRecordedWithThePendingBytes) {
    Link link;
    ASSERT_EQ(link.open(server.appPort()), 0);
    Bytes frame = plainFrame(1, 1, 1, "{}");
    // 13 bytes are the 6 of the head and 7 of the 20 in the body, so the server knows the length
    // and is still waiting.
    link.send(frame.substr(0, 13));
    // The event supplies the connection's number, which ties the close event below to this link.
    auto conn = server.waitForConnection("app", kWait);
    ASSERT_TRUE(conn);
    link.shut();
    Json::Value m;
    m["event"] = "close";
    m["conn"] = (*conn)["conn"];
    auto e = server.waitFor(m, kWait);
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)["pending"].asInt(), 13);
    EXPECT_EQ((*e)["by"].asString(), "peer");
}

TEST_F(CloudServer, RefuseClosesTheListenerUntilSetBack) {
    setAccept("app", "refuse");
    // The temporary Link closes its socket at the end of the statement, so these probes leave no
    // connection open.
    EXPECT_EQ(Link().open(server.appPort()), ECONNREFUSED);
    EXPECT_EQ(Link().open(server.registerPort()), 0) << "the other role still listens";
    setAccept("app", "normal");
    EXPECT_EQ(Link().open(server.appPort()), 0);
}

TEST_F(CloudServer, CloseAcceptsThenDrops) {
    // The connect itself succeeds in this mode; the drop shows afterwards as the end of the
    // stream.
    setAccept("app", "close");
    Link link;
    ASSERT_EQ(link.open(server.appPort()), 0);
    EXPECT_TRUE(link.closedByPeer());
    Json::Value m;
    m["event"] = "close";
    m["by"] = "server";
    EXPECT_TRUE(server.waitFor(m, kWait));

    // An accepted link can also be dropped on command.
    setAccept("app", "normal");
    // Events before this mark are passed over, so the wait below can't be met by the first link's
    // connection.
    const size_t mark = server.eventCount();
    Link kept;
    ASSERT_EQ(kept.open(server.appPort()), 0);
    // A connect can complete in the kernel before the server accepts it, so wait for the event
    // before ordering the drop.
    ASSERT_TRUE(server.waitForConnection("app", kWait, mark));
    ASSERT_TRUE(server.closeConnections("app"));
    EXPECT_TRUE(kept.closedByPeer());
}

TEST_F(CloudServer, SilentRecordsButNeverAnswers) {
    setAccept("app", "silent");
    Link link;
    ASSERT_EQ(link.open(server.appPort()), 0);
    link.send(plainFrame(1, 5, 2, "{}"));
    link.send(kHeartBeat27);
    // The heart-beat was sent second, so once it is recorded both requests have been dealt with
    // under the silent mode and it can be lifted.
    auto e = server.waitForFrame(1, kWait);
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)["answer"].asString(), "silent");
    setAccept("app", "normal");
    // Uses the same link: a late answer to either earlier request would arrive first, with a
    // sequence other than 2.
    Inner in = ask(link, 2, 2, "{}", 5);
    EXPECT_EQ(in.seq, 2u) << "nothing came for the requests made while silent";
}

TEST_F(CloudServer, HangLeavesConnectsUnfinishedUntilSetBack) {
    setAccept("app", "hang");
    // The connect must still be pending after 300 ms, unlike "refuse", where it fails at once with
    // an errno.
    EXPECT_FALSE(Link().connectsWithin(server.appPort(), 300));
    setAccept("app", "normal");
    EXPECT_TRUE(Link().connectsWithin(server.appPort(), 5000));
    EXPECT_TRUE(server.waitForConnection("app", kWait));
}

TEST_F(CloudServer, SteppedSplitDeliversEachPieceOnCommand) {
    Json::Value ov;
    // The numbers are cut positions in the reply, not sizes: cuts at 1, 6 and 20 give pieces of 1,
    // 5 and 14 bytes and then the rest.
    ov["split"].append(1);
    ov["split"].append(6);
    ov["split"].append(20);
    ov["split_step"] = true;
    ASSERT_TRUE(server.setOverride(2, ov));
    Link link;
    ASSERT_EQ(link.open(server.registerPort()), 0);
    link.send(plainFrame(4, 0, 2, "{}"));

    Bytes whole;
    const size_t sizes[] = {1, 5, 14};
    for (int piece = 1; piece <= 3; ++piece) {
        Json::Value m;
        m["event"] = "step_wait";
        m["piece"] = piece;
        // The server reports the pause after a piece, so by now the piece is out and the next one
        // is held back until step().
        ASSERT_TRUE(server.waitFor(m, kWait));
        Bytes got = link.readSome();
        EXPECT_EQ(got.size(), sizes[piece - 1]) << "piece " << piece;
        whole += got;
        ASSERT_TRUE(server.step());
    }
    Json::Value sent;
    sent["event"] = "sent";
    sent["what"] = "reply";
    auto e = server.waitFor(sent, kWait);
    ASSERT_TRUE(e);
    // The three pieces make 20 bytes, so this reads what remains of the length in the server's own
    // record of the reply.
    whole += link.readExactly(TestCloudServer::hexToBytes((*e)["bytes_hex"].asString()).size() -
                              whole.size());
    EXPECT_EQ(TestCloudServer::bytesToHex(whole), (*e)["bytes_hex"].asString());
    EXPECT_EQ(xorAll(whole), 0);
    EXPECT_EQ(readU32(whole, 6), 4u);
}

TEST_F(CloudServer, ReplyFaultsReachTheWire) {
    Json::Value bad;
    bad["bad_check"] = true;
    // With `times` at 1 the fault applies to one reply. Each of the two overrides has its own
    // command, so they don't interfere.
    bad["times"] = 1;
    ASSERT_TRUE(server.setOverride(2, bad));
    Json::Value longer;
    longer["length"] = 1048577;
    longer["times"] = 1;
    ASSERT_TRUE(server.setOverride(3, longer));
    Link link;
    ASSERT_EQ(link.open(server.appPort()), 0);

    link.send(plainFrame(1, 9, 2, "{}"));
    Bytes reply = link.readFrame();
    ASSERT_GE(reply.size(), 7u);
    EXPECT_NE(xorAll(reply), 0);

    link.send(plainFrame(2, 9, 3, "{}"));
    // Reads the head alone, because readFrame would trust the false length and wait for over a
    // million bytes.
    Bytes head = link.readExactly(6);
    ASSERT_EQ(head.size(), 6u);
    EXPECT_EQ(readU32(head, 2), 1048577u);
}

// An empty `check` tells the test that the overridden request gets no reply.
struct OverrideCase {
    const char* name;
    const char* fields;  // JSON of the override of command 0x03
    // What the reply's payload must show; "" means no reply at all.
    std::function<void(const Json::Value&, const Bytes&)> check;
};

void PrintTo(const OverrideCase& c, std::ostream* os) { *os << c.name; }

class AnswerOverride : public CloudServer, public ::testing::WithParamInterface<OverrideCase> {};

TEST_P(AnswerOverride, ChangesOnlyTheNextReplyWhenTimed) {
    Json::Value ov = parseJson(GetParam().fields);
    ov["times"] = 1;
    ASSERT_TRUE(server.setOverride(3, ov, "app"));
    Link link;
    ASSERT_EQ(link.open(server.appPort()), 0);
    // Both requests go out before anything is read: the first meets the override, the second the
    // default. With "NoReply" the first frame back is already number 22, so no timeout is needed.
    link.send(plainFrame(21, 9, 3, "{\"addrId\":0}\n"));
    link.send(plainFrame(22, 9, 3, "{\"addrId\":0}\n"));
    // Only the head is removed, so the check byte stays at the end of the payload. The checks
    // therefore look at parsed members or a prefix, not at the whole payload.
    Inner first = parseInner(link.readFrame().substr(6));
    if (GetParam().check) {
        EXPECT_EQ(first.seq, 21u);
        GetParam().check(parseJson(first.payload), first.payload);
        first = parseInner(link.readFrame().substr(6));
    }
    EXPECT_EQ(first.seq, 22u);
    EXPECT_EQ(parseJson(first.payload)["status"].asInt(), 1) << "the default answer is back";
}

// The first three cases change one thing and leave a JSON reply: a status of 0 keeps `info`, and
// removing members keeps the status at 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, AnswerOverride,
    ::testing::Values(
        OverrideCase{"StatusZero", R"({"status":0})",
                     [](const Json::Value& j, const Bytes&) {
                         EXPECT_EQ(j["status"].asInt(), 0);
                         EXPECT_TRUE(j["info"].isObject());
                     }},
        OverrideCase{"MissingMember", R"({"remove":["info","web_protocol"]})",
                     [](const Json::Value& j, const Bytes&) {
                         EXPECT_EQ(j["status"].asInt(), 1);
                         EXPECT_FALSE(j.isMember("info"));
                         EXPECT_FALSE(j.isMember("web_protocol"));
                     }},
        OverrideCase{"ExtraMember", R"({"members":{"web_domain":"x"}})",
                     [](const Json::Value& j, const Bytes&) {
                         EXPECT_EQ(j["web_domain"].asString(), "x");
                     }},
        OverrideCase{"NotJson", R"({"raw":"<html>"})",
                     [](const Json::Value&, const Bytes& p) { EXPECT_EQ(p.substr(0, 6), "<html>"); }},
        OverrideCase{"NoReply", R"({"reply":false})", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CloudServer, DelayedReplyComesAfterTheDelay) {
    Json::Value ov;
    ov["delay"] = 0.2;
    ASSERT_TRUE(server.setOverride(3, ov));
    Link link;
    ASSERT_EQ(link.open(server.appPort()), 0);
    Inner in = ask(link, 1, 3, "{}", 9);
    EXPECT_EQ(in.seq, 1u);
    auto frame = server.waitForFrame(3, kWait);
    Json::Value sent;
    sent["event"] = "sent";
    sent["cmd"] = 3;
    auto reply = server.waitFor(sent, kWait);
    ASSERT_TRUE(frame && reply);
    // Compares the server's own two time stamps, so delays in this process don't count. 0.19
    // leaves 10 ms of tolerance below the 0.2 s asked for.
    EXPECT_GE((*reply)["t"].asDouble() - (*frame)["t"].asDouble(), 0.19);
}

TEST_F(CloudServer, InjectedFramesReachTheNewestLink) {
    Link older;
    ASSERT_EQ(older.open(server.appPort()), 0);
    // The exchange makes sure that the server has taken this link before the newer one connects.
    // The different sender ids show below which link was chosen.
    ask(older, 1, 2, "{}", 100002);
    Link link;
    ASSERT_EQ(link.open(server.appPort()), 0);
    ask(link, 1, 2, "{}", 100001);  // the link now knows the hub's address id

    Json::Value f;
    f["cmd"] = 0x59;
    f["json"] = Json::objectValue;
    Json::Value r = server.inject(f);
    ASSERT_TRUE(r["ok"].asBool()) << r["error"].asString();
    Bytes wire = link.readFrame();
    // The server returns the bytes it wrote, so the comparison covers framing and check byte as
    // well.
    EXPECT_EQ(TestCloudServer::bytesToHex(wire), r["bytes_hex"].asString());
    Inner in = parseInner(wire.substr(6, wire.size() - 7));
    EXPECT_EQ(in.cmd, 0x59);
    EXPECT_EQ(in.type, 0);
    EXPECT_EQ(in.src, 0xFFFFFFFFu);
    // The injected frame names no target; the address comes from the sender of the link's earlier
    // request.
    EXPECT_EQ(in.dst, 100001u);
    EXPECT_EQ(in.payload, "{}\n");

    Json::Value raw;
    // These bytes go out as they are, without head or check byte.
    raw["raw_hex"] = "fefefe";
    ASSERT_TRUE(server.inject(raw)["ok"].asBool());
    EXPECT_EQ(link.readExactly(3), "\xFE\xFE\xFE");
    // Both went to the newest link alone: the older one got no byte.
    EXPECT_EQ(older.readSome(0.2), "");
}

TEST_F(CloudServer, WaitsWakeOnArrivalAndTimeOutOtherwise) {
    Link link;
    ASSERT_EQ(link.open(server.appPort()), 0);
    // Taken before the thread starts, so the frame it sends can't fall before the mark.
    size_t mark = server.eventCount();
    std::thread later([&] {
        // Another thread's control call is answered while the wait is out.
        Json::Value s;
        s["heartbeat"] = "none";
        EXPECT_TRUE(server.setBehaviour("app", s));
        link.send(plainFrame(1, 9, 0x24, "{}"));
    });
    auto e = server.waitForFrame(0x24, kWait, mark);
    // Join before the assertion: leaving the test with a joinable thread would end the whole
    // program.
    later.join();
    ASSERT_TRUE(e);
    EXPECT_GE((*e)["n"].asUInt(), mark);

    EXPECT_FALSE(server.waitForFrame(0x66, 0.05));
    // The filter is empty, so only the starting index, set at the current end, can make the list
    // empty.
    EXPECT_TRUE(server.events(Json::Value(Json::objectValue), server.eventCount()).empty());
}

TEST_F(CloudServer, RecordsErrorReportsPostedToTheWebApi) {
    Link link;
    ASSERT_EQ(link.open(server.httpPort()), 0);
    Bytes body = R"({"addr_id":100001,"error_type":"switchToRegister",)"
                 R"("info":{"camera_id":5,"SerialNumber":"SN-1"}})";
    // The request is written by hand, with Content-Length computed from the body so that the two
    // stay in step.
    link.send("POST /client_log HTTP/1.1\r\nHost: 127.0.0.1\r\naccept: application/json\r\n"
              "content-type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body);
    // The first 12 characters hold the protocol version and the status code.
    EXPECT_EQ(link.readSome().substr(0, 12), "HTTP/1.1 200");
    auto report = server.waitForErrorReport("switchToRegister", kWait);
    ASSERT_TRUE(report);
    EXPECT_EQ((*report)["info"]["SerialNumber"].asString(), "SN-1");
    ASSERT_EQ(server.errorReports().size(), 1u);
    EXPECT_EQ(server.errorReports()[0]["addr_id"].asUInt(), 100001u);
}

TEST_F(CloudServer, RestartKeepsPortsAndKeyAfterAKill) {
    // Copied before the kill, so the comparison below is with the first run's values.
    const uint16_t app = server.appPort(), reg = server.registerPort();
    const std::string pem = server.publicKeyPem();
    Link old;
    ASSERT_EQ(old.open(app), 0);
    // Waits until the server holds the connection, so the kill ends an accepted link.
    ASSERT_TRUE(server.waitForConnection("app", kWait));
    server.kill();
    EXPECT_FALSE(server.running());
    EXPECT_TRUE(old.closedByPeer());
    // Nothing listens between kill and restart, so a new connect must be refused rather than left
    // waiting.
    EXPECT_EQ(Link().open(app), ECONNREFUSED);
    ASSERT_TRUE(server.restart()) << server.error();
    EXPECT_EQ(server.appPort(), app);
    EXPECT_EQ(server.registerPort(), reg);
    EXPECT_EQ(server.publicKeyPem(), pem);
    Link link;
    ASSERT_EQ(link.open(app), 0);
    // A full exchange shows that the restarted server answers, beyond merely accepting.
    EXPECT_EQ(ask(link, 1, 2, "{}").cmd, 2);
}

TEST_F(CloudServer, ASecondAppListenerHasItsOwnRole) {
    // Gives the new listener's port; a value of 0 or less counts as failure.
    int port = server.addListener("app2");
    ASSERT_GT(port, 0);
    EXPECT_NE(port, server.appPort());
    Link link;
    ASSERT_EQ(link.open(uint16_t(port)), 0);
    // The event must carry the new role's name and port, which tells its connections from those of
    // "app".
    auto e = server.waitForConnection("app2", kWait);
    ASSERT_TRUE(e);
    EXPECT_EQ((*e)["port"].asInt(), port);
}

}  // namespace
