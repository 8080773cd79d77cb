// The snapshot and MJPEG endpoints through the command server of the in-process starter on
// 127.0.0.1: raw sockets, curl, ffmpeg, and Python unsealing the MJPEG parts.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/account/AccountData.h"
#include "core/firmware/camera/CommandListener.h"
#include "core/firmware/camera/Task.h"
#include "core/foundation/Base64.h"
#include "core/foundation/Md5.h"
#include "core/foundation/SystemClock.h"
#include "core/security/AesCipher.h"
#include "tests/support/FirmwareStarter.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/LoopbackClient.h"
#include "tests/support/ScratchDir.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kUser = "admin";
const std::string kPassword = "s3cret";
const std::string kKey = "0123456789abcdef";
// The fixed time that tokens are made for and judged against, in seconds since the epoch.
constexpr int64_t kNow = 1800000000;

// Compared byte for byte, and its size also tells the viewers how much to read before the first
// part begins.
const std::string kStreamHead =
    "HTTP/1.1 200 OK\r\nConnection: close\r\nServer: LocalServer\r\n"
    "Cache-Control: no-store, no-cache, must-revalidate, pre-check=0, post-check=0, max-age=0\r\n"
    "Pragma: no-cache\r\nContent-Type: multipart/x-mixed-replace;boundary=myboundary\r\n\r\n";
const std::string kNoPicture =
    "HTTP/1.1 404 Not Found\r\nAccess-Control-Allow-Origin: *\r\nServer: Ravelinx/v1.0.0\r\n"
    "Content-Type: text/html\r\nConnection: Close\r\n\r\n";
// The body is exactly 234 bytes long, as content-length says, so a change to the text has to
// change that number too. The MJPEG path answers with this; the snapshot path has a refusal of its
// own.
const std::string kRefusal =
    "HTTP/1.1 401 OK\r\nConnection: Close\r\ncontent-length:234\r\n\r\n"
    "<html><title>Tinyhttpd Error</title><body>\r\n 401\r\n"
    "<p>401 - Unauthorized :Access is denied due to invalid credentials."
    "<hr><h3>You do not have permission to view this directory or page using the credentials that you "
    "supplied.<h3></body>";

// The wall clock stands still at kNow; sleeping stays real.
class StillWallClock : public SystemClock {
public:
    StillWallClock() { SystemClock::install(this); }
    ~StillWallClock() override { SystemClock::install(nullptr); }
    // With no fraction and no movement, a token 7199 seconds ahead is still that far ahead when
    // the server judges it, however slow the run is.
    timeval now() const override { return timeval{static_cast<time_t>(kNow), 0}; }
};

// JPEG-looking bytes with zero bytes inside; they are never decoded.
std::string picture(size_t size) {
    std::string bytes(size, '\0');
    // The values run from 0 to 250 and repeat after 251 bytes, so zeros fall at 251, 502 and 753
    // in a 1000-byte picture. Code that took the picture for a C string would cut it there.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    bytes[0] = '\xFF';
    bytes[1] = '\xD8';
    // The JPEG end marker takes the last two bytes, so `size` must be at least 2; the tests use
    // 100 and more.
    bytes[size - 2] = '\xFF';
    bytes[size - 1] = '\xD9';
    return bytes;
}

// An empty string leaves no picture stored, which is how the tests reach the 404 answer and the
// empty MJPEG part.
void store(const std::string& bytes) {
    AccountData::getInstance()->setSnapshotData(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

std::string pictureAnswer(const std::string& bytes) {
    return "HTTP/1.1 200 OK\r\nServer: Ravelinx/v1.0.0\r\nContent-Type: image/jpeg\r\nConnection: close\r\n"
           "Content-Length: " + std::to_string(bytes.size()) + "\r\n\r\n" + bytes;
}

// The head carries two lengths: the picture's own and that of the sealed bytes that follow,
// rounded up to whole blocks, as 1000 and 1008. A reader needs the first to cut off the fill.
std::string partHead(size_t plain, size_t sealed) {
    return "\r\n--myboundary\r\nContent-Type: image/jpeg\r\nContent-Encode: true\r\nContent-DeLength: " +
           std::to_string(plain) + "\r\nContent-Length: " + std::to_string(sealed) + "\r\n\r\n";
}

// The time in clear, a dash, and the MD5 of that same time followed by the password. The time can
// be read but not changed without a new digest.
std::string token(int64_t seconds) {
    return std::to_string(seconds) + "-" + md5(std::to_string(seconds) + kPassword);
}

std::string basic(const std::string& userAndPassword) {
    return "Authorization: Basic " + base64Encode(userAndPassword) + "\r\n";
}

// `headers` must be whole lines that end in \r\n, because the blank line that closes the head is
// added straight after them.
std::string snapshotGet(const std::string& query, const std::string& headers = "") {
    return "GET /onvif/snapshot.jpeg" + query + " HTTP/1.1\r\nHost: camera\r\n" + headers + "\r\n";
}

std::string mjpegGet(const std::string& query) { return "GET /video.mjpeg" + query + " HTTP/1.1\r\n\r\n"; }
// The digest is of the password alone, with no time in it, unlike the snapshot's token.
const std::string kRightMjpeg = "?user=" + kUser + "&pwd=" + md5(kPassword);

// Gives the shell's exit code, or -1 when the shell could not be started or was ended by a signal,
// so a check for 0 fails in those cases too.
int run(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A file that cannot be opened reads as empty text, so a missing file shows up as a failed
// comparison.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

void setCamera() {
    // The record is read, changed in two fields and written back, so its other fields keep their
    // values.
    strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
    camera.strUserName = kUser;
    camera.strPassword = kPassword;
    AccountData::getInstance()->setCameraInfo(camera);
    AccountData::getInstance()->setCameraKey(kKey);
}

// Starts a server with short pauses and returns it to the caller, who must delete it. The settings
// are put in place before the starter is built, so that it starts with them.
FirmwareStarter* startServer(int receiveTimeoutSeconds = 30) {
    fwcmd::task::Settings t;
    t.closePauseMs = 100;
    fwcmd::task::setSettings(t);
    fwcmd::task::setHandlers({});
    fwcmd::ListenerSettings s;
    s.bindAddress = "127.0.0.1";
    // Port 0 lets the system pick a free port, so parallel runs do not collide. The tests ask
    // commandPort() for the real one.
    s.commandPort = 0;
    s.acceptPaceMs = 20;
    s.receiveTimeoutSeconds = receiveTimeoutSeconds;
    fwcmd::setListenerSettings(s);
    FirmwareStarterOptions o;
    o.command = 0;
    o.user = kUser;
    o.password = kPassword;
    return new FirmwareStarter(o);
}

class Endpoints : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The clock stands still before the server starts and is removed after the server has
        // gone, so no request is judged by another time.
        clock = new StillWallClock;
        starter = startServer();
    }
    static void TearDownTestSuite() {
        delete starter;
        delete clock;
    }
    // One test clears the camera's login and many store a picture. Setting both back here keeps
    // the tests independent of their order.
    void SetUp() override {
        setCamera();
        store("");
    }
    void TearDown() override { store(""); }
    static int port() { return starter->commandPort(); }
    static std::string url(const std::string& pathAndQuery) {
        return "http://127.0.0.1:" + std::to_string(port()) + pathAndQuery;
    }
    // One connection for one request, read until the server closes it. A connection still open at
    // the limit reads as "<open>", so a server that hangs is not taken for one that closes without
    // a byte.
    static std::string answer(const std::string& request) {
        LoopbackClient client(port());
        client.send(request);
        return client.untilClosed(5000ms);
    }

    static StillWallClock* clock;
    static FirmwareStarter* starter;
};
StillWallClock* Endpoints::clock = nullptr;
FirmwareStarter* Endpoints::starter = nullptr;

// ---- the snapshot ----

enum class Expect { Picture, NoPicture, Refused, Nothing };

struct SnapshotRow {
    const char* name;
    std::string request;
    // Whether a picture is in store when the request arrives.
    bool stored;
    Expect expect;
};

void PrintTo(const SnapshotRow& r, std::ostream* os) { *os << r.name; }

class SnapshotAnswers : public Endpoints, public ::testing::WithParamInterface<SnapshotRow> {};

TEST_P(SnapshotAnswers, AreByteExact) {
    const SnapshotRow& row = GetParam();
    const std::string bytes = picture(1000);
    if (row.stored) store(bytes);
    const std::string expected[] = {pictureAnswer(bytes), kNoPicture, fwcmd::task::unauthorizedAnswer(), ""};
    // Nothing means that the connection closes without a byte, which is the empty last entry.
    EXPECT_EQ(answer(row.request), expected[static_cast<int>(row.expect)]);
}

const std::string kRightBasic = basic(kUser + ":" + kPassword);

// Either a right Basic login or a right token admits. The token window is open at both ends: 7199
// seconds ahead passes and 7200 does not, 21599 behind passes and 21600 does not. Of several
// tokens the last one counts, but a piece with two equals signs is passed over, so the good token
// before it still holds.
INSTANTIATE_TEST_SUITE_P(
    Task, SnapshotAnswers,
    ::testing::Values(
        SnapshotRow{"RightBasic", snapshotGet("", kRightBasic), true, Expect::Picture},
        SnapshotRow{"RightBasicNoPicture", snapshotGet("", kRightBasic), false, Expect::NoPicture},
        SnapshotRow{"WrongBasicNoToken", snapshotGet("", basic(kUser + ":wrong")), true, Expect::Refused},
        SnapshotRow{"WrongBasicRightToken", snapshotGet("?token=" + token(kNow), basic("x:y")), true,
                    Expect::Picture},
        SnapshotRow{"TokenNow", snapshotGet("?token=" + token(kNow)), true, Expect::Picture},
        SnapshotRow{"Token7199Ahead", snapshotGet("?token=" + token(kNow + 7199)), true, Expect::Picture},
        SnapshotRow{"Token7200Ahead", snapshotGet("?token=" + token(kNow + 7200)), true, Expect::Refused},
        SnapshotRow{"Token21599Behind", snapshotGet("?token=" + token(kNow - 21599)), true, Expect::Picture},
        SnapshotRow{"Token21600Behind", snapshotGet("?token=" + token(kNow - 21600)), true, Expect::Refused},
        SnapshotRow{"LastTokenCounts", snapshotGet("?token=1-00&token=" + token(kNow)), true, Expect::Picture},
        SnapshotRow{"EarlierTokenDoesNot", snapshotGet("?token=" + token(kNow) + "&token=1-00"), true,
                    Expect::Refused},
        SnapshotRow{"TokenWithTwoEqualsIsIgnored", snapshotGet("?token=" + token(kNow) + "&token=a=b"), true,
                    Expect::Picture},
        SnapshotRow{"WholeBody", snapshotGet("", kRightBasic + "Content-Length: 5\r\n") + "12345", true,
                    Expect::Picture},
        SnapshotRow{"Http10GetsNoBytes", "GET /onvif/snapshot.jpeg HTTP/1.0\r\n" + kRightBasic + "\r\n", true,
                    Expect::Nothing}),
    [](const auto& info) { return std::string(info.param.name); });

// With name and password both empty, each credential sent here agrees with the stored login. The
// server must still refuse them, by Basic, by token and by MJPEG digest, so a camera not yet set
// up is closed to all.
TEST_F(Endpoints, CameraWithoutLoginAdmitsNoOne) {
    strTag_Camera_Info camera = AccountData::getInstance()->getCameraInfo();
    camera.strUserName.clear();
    camera.strPassword.clear();
    AccountData::getInstance()->setCameraInfo(camera);
    store(picture(100));
    EXPECT_EQ(answer(snapshotGet("", basic(":"))), fwcmd::task::unauthorizedAnswer());
    // The token's digest is of the time followed by an empty password, so just the time.
    const std::string emptyKeyToken = std::to_string(kNow) + "-" + md5(std::to_string(kNow));
    EXPECT_EQ(answer(snapshotGet("?token=" + emptyKeyToken)), fwcmd::task::unauthorizedAnswer());
    // The MJPEG path refuses with its own text, not with the snapshot's answer.
    EXPECT_EQ(answer(mjpegGet("?user=&pwd=" + md5(""))), kRefusal);
}

TEST_F(Endpoints, CurlGetsTheStoredPictureByteForByte) {
    ScratchDir dir;
    const std::string bytes = picture(1000);
    store(bytes);
    const std::string body = (dir.path() / "body").string(), head = (dir.path() / "head").string();
    // The limit of 10 seconds keeps a server that does not close from hanging the test. Head and
    // body go to separate files, so the body can be compared byte for byte.
    ASSERT_EQ(run("curl -s --max-time 10 -u " + kUser + ":" + kPassword + " -D " + head + " -o " + body + " '" +
                  url("/onvif/snapshot.jpeg") + "'"),
              0);
    EXPECT_EQ(readFile(body), bytes);
    EXPECT_NE(readFile(head).find("Content-Length: 1000\r\n"), std::string::npos) << readFile(head);
    const std::string status = "curl -s --max-time 10 -o /dev/null -w '%{http_code}' ";
    // The pipeline's exit code is grep's, and -x wants the whole line to match, so 0 means that
    // the status was exactly 401. curl itself ends normally on a 401.
    EXPECT_EQ(run(status + "-u " + kUser + ":wrong '" + url("/onvif/snapshot.jpeg") + "' | grep -qx 401"), 0);
    // With the picture gone the same right login gets 404: the login was accepted and there was
    // nothing to send.
    store("");
    EXPECT_EQ(run(status + "-u " + kUser + ":" + kPassword + " '" + url("/onvif/snapshot.jpeg") + "' | grep -qx 404"),
              0);
}

struct SplitRow {
    const char* name;
    std::string first, rest;
};

void PrintTo(const SplitRow& r, std::ostream* os) { *os << r.name; }

class SnapshotSplit : public Endpoints, public ::testing::WithParamInterface<SplitRow> {};

// Sends a request in two pieces. After the first the server must keep the connection open and
// silent; after the second it must answer.
TEST_P(SnapshotSplit, WaitsForTheRestAndAnswersOnce) {
    const std::string bytes = picture(1024);
    store(bytes);
    LoopbackClient client(port());
    client.send(GetParam().first);
    // "<open>" with nothing in front of it shows that no byte of an answer came on half a request.
    EXPECT_EQ(client.untilClosed(400ms), "<open>");
    client.send(GetParam().rest);
    // Reading goes on to the close, so a second answer would appear as extra bytes and fail the
    // comparison.
    EXPECT_EQ(client.untilClosed(5000ms), pictureAnswer(bytes));
}

const std::string kTenByteBody = snapshotGet("", kRightBasic + "Content-Length: 10\r\n");

// The cut at 40 falls right after "Host:": the request line with its \r\n takes 35 characters and
// "Host:" five. Both strings are alike up to there, since the login header comes after the Host
// line.
INSTANTIATE_TEST_SUITE_P(
    Task, SnapshotSplit,
    ::testing::Values(SplitRow{"HalfTheBody", kTenByteBody + "12345", "67890"},
                      SplitRow{"InsideTheHead", snapshotGet("").substr(0, 40), snapshotGet("", kRightBasic).substr(40)},
                      SplitRow{"BeforeTheBlankLine", "GET /onvif/snapshot.jpeg HTTP/1.1\r\n", kRightBasic + "\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Endpoints, RequestOver64KiBIsClosedUnanswered) {
    store(picture(100));
    LoopbackClient client(port());
    // The promised 100000 bytes never come in full. The 70000 sent pass the 65536 limit, so the
    // server has to close on the size and not on a complete request.
    client.send(snapshotGet("", kRightBasic + "Content-Length: 100000\r\n"));
    const auto start = Clock::now();
    for (int i = 0; i < 70; ++i) client.send(std::string(1000, 'b'));
    EXPECT_EQ(client.untilClosed(5000ms), "");
    EXPECT_LT(Clock::now() - start, 5000ms) << "well before the 30 s read time-out";
}

// ---- the MJPEG stream ----

struct PartRow {
    const char* name;
    size_t size, sealed;
};

void PrintTo(const PartRow& r, std::ostream* os) { *os << r.name; }

class MjpegParts : public Endpoints, public ::testing::WithParamInterface<PartRow> {};

// Reads two parts in a row and opens both with the same start. Were the second chained to the end
// of the first, its first block would come out wrong.
TEST_P(MjpegParts, EachSecondTheSnapshotSealedFromAZeroIv) {
    const std::string bytes = picture(GetParam().size);
    store(bytes);
    LoopbackClient viewer(port());
    viewer.send(mjpegGet(kRightMjpeg));
    ASSERT_EQ(viewer.read(kStreamHead.size(), 5000ms), kStreamHead);
    const std::string head = partHead(GetParam().size, GetParam().sealed);
    Clock::time_point arrived[2];
    for (Clock::time_point& at : arrived) {
        ASSERT_EQ(viewer.read(head.size(), 5000ms), head);
        // Taken when the part's head has arrived, before its body is read, so both times mark the
        // same point of a part.
        at = Clock::now();
        const std::string sealed = viewer.read(GetParam().sealed, 5000ms);
        // A new zero vector for each part, so that nothing left by the first decryption enters the
        // second.
        unsigned char iv[kAesBlockBytes] = {};
        // Cut to the picture's length, because the last block may hold fill: 8 bytes for the
        // 1000-byte picture.
        EXPECT_EQ(DecodeCBCAES(kKey, sealed, iv).substr(0, bytes.size()), bytes);
    }
    // Parts come about a second apart. The lower limit of 600 ms leaves room for a first part that
    // was read late.
    EXPECT_GT(arrived[1] - arrived[0], 600ms) << "a part a second";
}

// 1000 bytes need 63 blocks, 1008 bytes. 1024 is 64 blocks exactly and gets no further block, as
// PKCS#7 padding would have added.
INSTANTIATE_TEST_SUITE_P(Task, MjpegParts,
                         ::testing::Values(PartRow{"Picture1000Bytes", 1000, 1008},
                                           PartRow{"Picture1024Bytes", 1024, 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// Opens each part with a second AES implementation, from a zero vector each time. It wants the
// picture first and nothing but zero bytes after it. A failed assert ends the script with a
// non-zero code, which run() hands back.
const char kUnseal[] = R"(
import sys, pathlib
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
key = pathlib.Path(sys.argv[1]).read_bytes()
plain = pathlib.Path(sys.argv[2]).read_bytes()
parts = sys.argv[3:]
assert len(parts) >= 2, parts
for part in parts:
    sealed = pathlib.Path(part).read_bytes()
    unsealer = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).decryptor()
    opened = unsealer.update(sealed) + unsealer.finalize()
    assert opened[:len(plain)] == plain, part
    assert opened[len(plain):] == bytes(len(opened) - len(plain)), part
)";

// Two parts through ffmpeg's multipart reader, each unsealed by Python to `bytes`.
void expectFfmpegPartsUnsealTo(const std::string& streamUrl, const std::string& bytes) {
    ScratchDir dir;
    // The streams are temporaries and close at the end of each statement, so the files are
    // complete before the programs below read them.
    std::ofstream(dir.path() / "key", std::ios::binary) << kKey;
    std::ofstream(dir.path() / "plain", std::ios::binary) << bytes;
    std::ofstream(dir.path() / "unseal.py") << kUnseal;
    const std::string at = dir.path().string();
    // The stream has no end of its own, so ffmpeg stops after two frames, with a time-out should
    // they not come. Copying keeps it from decoding, and the quotes keep the shell from acting on
    // the & in the address.
    ASSERT_EQ(run("timeout 20 ffmpeg -nostdin -loglevel fatal -probesize 32 -analyzeduration 0 -f mpjpeg -i '" +
                  streamUrl + "' -frames:v 2 -c copy -f image2 " + at + "/part%d.bin"),
              0);
    // The sealed parts are no pictures: ffmpeg keeps them as they came, by their Content-Length.
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "part1.bin"), (bytes.size() + 15) / 16 * 16);
    // Unsealing takes the same key and picture files that were written above, and both parts must
    // open to the same picture.
    EXPECT_EQ(run("/usr/bin/python3 " + at + "/unseal.py " + at + "/key " + at + "/plain " + at + "/part1.bin " + at +
                  "/part2.bin"),
              0);
}

TEST_F(Endpoints, FfmpegKeepsTheSealedPartsAndPythonUnsealsThem) {
    const std::string bytes = picture(1000);
    store(bytes);
    expectFfmpegPartsUnsealTo(url("/video.mjpeg" + kRightMjpeg), bytes);
}

TEST_F(Endpoints, MjpegPathAndValuesIgnoreCase) {
    store(picture(100));
    std::string digest = md5(kPassword);
    for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    LoopbackClient viewer(port());
    // The names "a" and "b" show that the values count by their place: the user first, then the
    // digest. Path, user and digest all come in capitals.
    viewer.send("GET /VIDEO.MJPEG?a=ADMIN&b=" + digest + " HTTP/1.1\r\n\r\n");
    // A picture of 100 bytes takes seven blocks, 112 bytes.
    EXPECT_EQ(viewer.read(kStreamHead.size() + partHead(100, 112).size(), 5000ms), kStreamHead + partHead(100, 112));
}

struct RefusalRow {
    const char* name;
    std::string request;
    // Empty when the connection must close without a byte.
    std::string answer;
};

void PrintTo(const RefusalRow& r, std::ostream* os) { *os << r.name; }

class MjpegRefusals : public Endpoints, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(MjpegRefusals, AnswerAsTheyShould) {
    store(picture(100));
    EXPECT_EQ(answer(GetParam().request), GetParam().answer);
}

// Two outcomes are mixed here. A GET of the right path with bad values gets the 401 text,
// over-long values included. Another method or path, or one too long, is closed without an answer,
// and the POST that promises 100000 bytes is not waited for.
INSTANTIATE_TEST_SUITE_P(
    Task, MjpegRefusals,
    ::testing::Values(
        RefusalRow{"ExtraPieceAfterTheDigest", mjpegGet(kRightMjpeg + "&x=1"), kRefusal},
        RefusalRow{"WrongDigest", mjpegGet("?user=admin&pwd=" + md5("wrong")), kRefusal},
        RefusalRow{"NoValues", mjpegGet(""), kRefusal},
        RefusalRow{"OverLongUser", mjpegGet("?user=" + std::string(300, 'a') + "&pwd=" + md5(kPassword)), kRefusal},
        RefusalRow{"OverLongDigest", mjpegGet("?user=admin&pwd=" + md5(kPassword) + std::string(500, 'a')), kRefusal},
        RefusalRow{"Post", "POST /video.mjpeg HTTP/1.1\r\n\r\n", ""},
        RefusalRow{"PostLongerThanItsText", "POST /video.mjpeg HTTP/1.1\r\nContent-Length: 100000\r\n\r\nab", ""},
        RefusalRow{"OtherPath", "GET /index.html HTTP/1.1\r\n\r\n", ""},
        RefusalRow{"OverLongPath", "GET /video.mjpeg" + std::string(200, 'x') + kRightMjpeg + " HTTP/1.1\r\n\r\n", ""},
        RefusalRow{"OverLongMethod", "GETGETGET /video.mjpeg" + kRightMjpeg + " HTTP/1.1\r\n\r\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Endpoints, MjpegWithoutPictureSendsOneEmptyPartHeadAndCloses) {
    // Reading to the close shows that nothing follows the one empty head: without a picture the
    // stream ends and does not wait for one.
    EXPECT_EQ(answer(mjpegGet(kRightMjpeg)), kStreamHead + partHead(0, 0));
}

TEST_F(Endpoints, ThreeViewersHoldEveryWorker) {
    const std::string bytes = picture(100);
    store(bytes);
    std::vector<std::unique_ptr<LoopbackClient>> viewers;
    for (int i = 0; i < 3; ++i) {
        viewers.push_back(std::make_unique<LoopbackClient>(port()));
        viewers.back()->send(mjpegGet(kRightMjpeg));
        // The stream's head shows that a worker has taken this viewer. Only after that may the
        // next one connect, or the waiting client could get in first.
        ASSERT_EQ(viewers.back()->read(kStreamHead.size(), 5000ms), kStreamHead);
    }
    LoopbackClient waiting(port());
    waiting.send(snapshotGet("", kRightBasic));
    // The request is complete and its login is right, so silence here can only come from waiting
    // for a worker.
    EXPECT_EQ(waiting.untilClosed(1500ms), "<open>") << "no worker free";
    viewers.front().reset();  // its stream fails a write within a part or two
    // The long limit covers the second between parts: the server finds the closed viewer only when
    // it writes to it.
    EXPECT_EQ(waiting.untilClosed(8000ms), pictureAnswer(bytes));
}

// Servers of their own: a short read time-out, and a server stopped under a stream.
TEST(EndpointServer, SnapshotGatheringEndsAtTheReadTimeOut) {
    setCamera();
    // A one-second read time-out, against the 30 seconds of the shared server.
    std::unique_ptr<FirmwareStarter> starter(startServer(1));
    LoopbackClient client(starter->commandPort());
    const auto start = Clock::now();
    // Five of the ten promised body bytes are there. The loop would complete them with its fifth
    // "x", about 1.2 seconds in, when the one-second deadline has passed.
    client.send(snapshotGet("", "Content-Length: 10\r\n") + "12345");
    // A byte now and then restarts no wait: the whole request has one deadline.
    std::string seen = "<open>";
    for (int i = 0; i < 10 && seen == "<open>"; ++i) {
        client.send("x");
        seen = client.untilClosed(300ms);
    }
    // The connection must close without a byte. A refusal would mean that the request had been
    // taken for complete.
    EXPECT_EQ(seen, "");
    // All ten rounds would take about 3 seconds, so this limit tells an early close from a loop
    // that ran out.
    EXPECT_LT(Clock::now() - start, 2500ms);
}

TEST(EndpointServer, StoppingTheServerEndsAStream) {
    setCamera();
    store(picture(100));
    std::unique_ptr<FirmwareStarter> starter(startServer());
    LoopbackClient viewer(starter->commandPort());
    viewer.send(mjpegGet(kRightMjpeg));
    // The stream must be running before the server is stopped, or the test would only stop an idle
    // one.
    ASSERT_EQ(viewer.read(kStreamHead.size(), 5000ms), kStreamHead);
    // Stopping runs on another thread so that this one can time it. `starter` is held by reference
    // and must not be touched here until that thread is done.
    auto stopped = std::async(std::launch::async, [&] { starter.reset(); });
    EXPECT_EQ(stopped.wait_for(5s), std::future_status::ready) << "the pool finishes stopping";
    // Parts sent before the stop may still arrive, so the text is left open and only the close
    // itself is checked.
    const std::string rest = viewer.untilClosed(5000ms);
    EXPECT_EQ(rest.find("<open>"), std::string::npos);
    // Waits for the stopping thread before the picture is cleared, so no stream is still being
    // wound down then.
    stopped.wait();
    store("");
}

TEST(EndpointServer, TheStarterProgramServesBoth) {
    ScratchDir dir;
    const std::string bytes = picture(1000);
    std::ofstream(dir.path() / "picture.jpg", std::ios::binary) << bytes;
    // The program runs as a process of its own, so nothing set on this process's account reaches
    // it. Login, picture and camera key go in as options.
    FixtureServer program({std::string(VELQON_BINARY_DIR) + "/tests/support/firmware_starter", "--command", "0",
                           "--user", kUser, "--password", kPassword, "--snapshot", dir / "picture.jpg",
                           "--camera-key", kKey, "--dir", dir / "settings"});
    std::smatch m;
    // Kept in a named variable because the match results point into this string and are read after
    // the match.
    const std::string ready = program.ready();
    ASSERT_TRUE(std::regex_match(ready, m, std::regex("command=([0-9]+)"))) << ready;
    // The port is the one the program reports, since "--command 0" left the choice to the system.
    const std::string base = "http://127.0.0.1:" + m[1].str();
    ASSERT_EQ(run("curl -s --max-time 10 -u " + kUser + ":" + kPassword + " -o " + (dir / "got") + " '" + base +
                  "/onvif/snapshot.jpeg'"),
              0);
    EXPECT_EQ(readFile(dir / "got"), bytes);
    expectFfmpegPartsUnsealTo(base + "/video.mjpeg" + kRightMjpeg, bytes);
}

}  // namespace
