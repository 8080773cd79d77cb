// The firmware update over the command port: a Python client (firmware_client.py) against the
// in-process starter's command server on 127.0.0.1, keys made by openssl, images signed by
// scripts/sign-firmware, the flash commands scripted to copy the image into a partition file.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/account/AccountData.h"
#include "core/firmware/camera/CommandListener.h"
#include "core/firmware/camera/FirmwareUpdate.h"
#include "core/firmware/camera/Task.h"
#include "core/foundation/Globals.h"
#include "core/foundation/Md5.h"
#include "core/foundation/NetWorkData.h"
#include "tests/support/Eventually.h"
#include "tests/support/FirmwareStarter.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/ScratchDir.h"
#include "tests/support/ScriptedDeviceShell.h"
#include "tests/core/firmware/camera/server/CommandServerFixture.h"
#include "tests/net/webrtc/netns/ViewerProcess.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kClient = std::string(VELQON_SOURCE_DIR) + "/tests/core/firmware/camera/server/firmware_client.py";
const std::string kSign = std::string(VELQON_SOURCE_DIR) + "/scripts/sign-firmware";
// Written to the partition file before each test. A refused update must leave exactly this text,
// so any erase or copy shows.
const std::string kOldFlash = "OLD FIRMWARE IN THE PARTITION";
// The upper limit for an announced length. The 1000-byte images fit, and the 5000 in the refusal
// rows does not.
constexpr int64_t kPartitionBytes = 4096;

// Gives an empty string for a missing file, so a comparison with expected content fails instead of
// throwing.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// True only when the shell reports exit status 0.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

// Turns pairs of hex digits back into bytes, so "3630" becomes "60". A single digit left at the
// end is dropped.
std::string unhex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The client's outcome: every byte it received, and whether the server closed.
struct Exchange {
    std::string answer;
    bool closed = false;
};

// firmware_client.py as a child speaking lines (the viewer tests' child helper serves here too).
class PythonClient {
public:
    // The child is started here with the interpreter and script put in front of the arguments.
    explicit PythonClient(std::vector<std::string> args) : m_child(withClient(std::move(args))) {}
    // The next line of its output, or nullopt when none came (60 s) or it ended.
    std::optional<std::string> line() {
        std::string one = m_child.readLine(std::chrono::seconds(60));
        // readLine gives an empty string both on a time-out and at the end of output, so the two
        // look the same to the callers, and their loops stop on either.
        if (one.empty()) return std::nullopt;
        return one;
    }
    // Releases one send that the client is holding back under --step.
    void go() { m_child.writeLine("go"); }

private:
    static std::vector<std::string> withClient(std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/python3", kClient});
        return args;
    }
    ViewerProcess m_child;
};

// A signed image: the payload flashed, and the whole image sent.
struct Image {
    std::string payload, signedImage;
};

// Shares one in-process server and one set of keys per suite, and gives each test fresh settings,
// a fresh partition file and a fresh scripted shell. The fixtures derived from it count as suites
// of their own, so each of them makes new keys and a new server.
class FirmwareUpdateServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch = new ScratchDir;
        // The signing key. Only its public half is given to the server, through the settings.
        ASSERT_TRUE(run("openssl ecparam -name prime256v1 -genkey -noout -out " + key() + " 2>/dev/null"));
        ASSERT_TRUE(run("openssl ec -in " + key() + " -pubout -out " + publicKey() + " 2>/dev/null"));
        // A valid key of the same kind that the server does not know, for the row with a foreign
        // signature.
        ASSERT_TRUE(run("openssl ecparam -name prime256v1 -genkey -noout -out " + (*scratch / "other.pem") +
                        " 2>/dev/null"));
        starter = startQuickCommandServer(*scratch / "writable");
    }
    static void TearDownTestSuite() {
        // The server is stopped before its scratch folder goes.
        delete starter;
        delete scratch;
        fwcmd::setFirmwareUpdateSettings({});
    }
    void SetUp() override {
        fwcmd::setFirmwareUpdateSettings(settings());
        // The temporary stream closes at the end of the statement, so the old content is on disk
        // before any update starts.
        std::ofstream(partition(), std::ios::binary | std::ios::trunc) << kOldFlash;
        // All three commands succeed unless a test calls this again with other values.
        flashStatus(0, 0, 0);
    }
    void TearDown() override { fwcmd::setFirmwareUpdateSettings({}); }

    static std::string key() { return *scratch / "key.pem"; }
    static std::string publicKey() { return *scratch / "key.pub.pem"; }
    static std::string partition() { return *scratch / "mtd4"; }
    // Follows the global WRITABLEPATH, so it names the folder of the in-process server and not
    // that of a starter program run as a child.
    static std::string folder() { return WRITABLEPATH + "firmware-update"; }
    static std::string imagePath() { return folder() + "/latest.img"; }
    static int port() { return starter->commandPort(); }
    // Read through the atomic, because the server sets and frees the flag on its own threads.
    static bool busy() { return NetWorkData::getInstance()->m_bFirmwareUpdating.load(); }

    static fwcmd::FirmwareUpdateSettings settings() {
        fwcmd::FirmwareUpdateSettings s;
        s.publicKeyFile = publicKey();
        s.partitionBytes = kPartitionBytes;
        // Long enough that no ordinary row runs into it. Rows that wait for a time-out set a
        // shorter one.
        s.receiveTimeoutMs = 10000;
        s.flashSettleMs = 20;
        return s;
    }

    // The board's flash tools: erasing empties the partition file, copying puts the image there.
    void flashStatus(int erase, int copy, int sync) {
        // Held by value in the actions below, because those run later, when this function has
        // returned.
        const std::string image = imagePath(), flash = partition();
        board.rule(fwcmd::kFlashErase, {{}, erase, [flash] { std::ofstream(flash, std::ios::trunc); }, {}});
        // Erasing leaves an empty file behind, so copying has to overwrite: copy_file fails on an
        // existing target by default.
        board.rule(fwcmd::flashCopyCommand(image),
                   {{}, copy, [image, flash] { std::filesystem::copy_file(image, flash,
                                                   std::filesystem::copy_options::overwrite_existing); }, {}});
        board.rule(fwcmd::kFlashSync, {{}, sync, {}, {}});
    }

    // Random payload bytes signed by `signer` into an image of exactly `length` bytes.
    static Image signedImage(int64_t length, const std::string& signer) {
        // A fixed seed makes runs repeatable, while successive calls still go on through the
        // sequence and give different payloads.
        static std::mt19937 random(119);
        // A first guess: two bytes and a signature of 71 bytes beside the payload. For 1000 that
        // is 927 bytes of payload. If the result is 999 bytes long, the next try uses 928, with a
        // new signature whose length may differ again, hence the loop.
        int64_t payloadBytes = length - 2 - 71;
        for (int attempt = 0; attempt < 50; ++attempt) {
            Image image;
            for (int64_t i = 0; i < payloadBytes; ++i) image.payload += static_cast<char>(random() & 0xff);
            const std::string in = scratch->write("payload", image.payload), out = *scratch / "signed";
            if (!run(kSign + " " + signer + " " + in + " " + out + " >/dev/null")) break;
            image.signedImage = readFile(out);
            const int64_t got = static_cast<int64_t>(image.signedImage.size());
            if (got == length) return image;
            payloadBytes += length - got;  // the DER signature's length varies by a byte or two
        }
        // The function returns a value, so ASSERT cannot be used here. The failure is recorded and
        // an empty image goes back.
        ADD_FAILURE() << "cannot sign an image of " << length << " bytes";
        return {};
    }

    // Runs the client on `image` with `args`. With `step`, each send waits until the server has
    // written the image bytes sent so far (so every send is a receive of its own).
    static Exchange exchange(const std::string& image, std::vector<std::string> args, bool step = true) {
        const std::string file = scratch->write("image", image);
        // The client takes the port and the image file as its first two arguments, ahead of the
        // row's options.
        args.insert(args.begin(), {std::to_string(port()), file});
        if (step) args.push_back("--step");
        PythonClient client(args);
        Exchange out;
        while (std::optional<std::string> line = client.line()) {
            // With --step the client reports the image bytes sent so far and holds the next send
            // until told to go on. Without the wait, TCP could join two sends into one receive and
            // the progress lines would change.
            if (line->rfind("SENT ", 0) == 0) {
                const auto bytes = static_cast<std::uintmax_t>(std::stoll(line->substr(5)));
                eventually([&] {
                    // The file may not exist yet, so the form that does not throw is used. On an
                    // error it returns the largest possible number, which would pass the size
                    // check, so `failed` has to be tested too.
                    std::error_code failed;
                    const std::uintmax_t size = std::filesystem::file_size(imagePath(), failed);
                    return !failed && size >= bytes;
                }, 10);
                // Sent even when the wait ran out, so the client is not left hanging and the test
                // fails on the answer instead.
                client.go();
            } else if (line->rfind("ANSWER ", 0) == 0) {
                // Hex keeps line breaks and other bytes of the answer from upsetting the line
                // protocol.
                out.answer = unhex(line->substr(7));
            } else if (*line == "CLOSED" || *line == "OPEN") {
                // Either word is the client's last one. "OPEN" means that the server had not
                // closed.
                out.closed = *line == "CLOSED";
                break;
            }
        }
        return out;
    }

    // After an exchange: no image file left, the busy flag free.
    static void expectCleanedUp() {
        EXPECT_FALSE(std::filesystem::exists(imagePath())) << "the image file is removed";
        // Polled, because the worker frees the flag on its own thread and the client may see the
        // close before that.
        EXPECT_TRUE(eventually([] { return !busy(); }, 5)) << "the busy flag is freed";
    }

    // Not static: each test starts with no rules and an empty list of commands.
    ScriptedDeviceShell board;
    static ScratchDir* scratch;
    static FirmwareStarter* starter;
};
ScratchDir* FirmwareUpdateServer::scratch = nullptr;
FirmwareStarter* FirmwareUpdateServer::starter = nullptr;

// ---- updates that flash ----

struct FlashedRow {
    std::string name;
    std::vector<std::string> args;
    std::string answer;
};
void PrintTo(const FlashedRow& row, std::ostream* out) { *out << row.name; }

// The base is a plain Test, so the parameter comes in through the interface class. TestWithParam
// would bring in a second Test base.
class FlashedUpdate : public FirmwareUpdateServer, public ::testing::WithParamInterface<FlashedRow> {};

TEST_P(FlashedUpdate, AnswersTheProgressAndFlashesThePayload) {
    const Image image = signedImage(1000, key());
    const Exchange done = exchange(image.signedImage, GetParam().args);
    EXPECT_TRUE(done.closed);
    EXPECT_EQ(done.answer, GetParam().answer);
    EXPECT_EQ(readFile(partition()), image.payload) << "the partition holds the image without its trailer";
    // Compared as a whole list, so order and number count: erase, copy, sync, once each.
    const std::vector<std::string> commands = board.commands();
    EXPECT_EQ(commands, (std::vector<std::string>{fwcmd::kFlashErase, fwcmd::flashCopyCommand(imagePath()),
                                                  fwcmd::kFlashSync}));
    expectCleanedUp();
}

// A first read gives no progress line; later receives give the percentage held. With 200 bytes
// first, a chunk of 400 makes 600 of 1000, so "60", and the next makes "100". The mark then gives
// another "100" before the success text. When the mark comes with the last image bytes there is
// just one "100", as after 900 bytes and "90".
INSTANTIATE_TEST_SUITE_P(
    Transfers, FlashedUpdate,
    ::testing::Values(
        FlashedRow{"ImageIn200Then400And400ThenTheMark", {"--first", "200", "--chunks", "400,400"},
                   "60\n100\n100\nfirmwareRecvSuccess"},
        FlashedRow{"LastImageBytesAndTheMarkInOneReceive", {"--first", "200", "--chunks", "700", "--with-last"},
                   "90\n100\nfirmwareRecvSuccess"},
        FlashedRow{"MarkSplitOverTwoReceives", {"--first", "200", "--chunks", "400,400", "--split", "4"},
                   "60\n100\n100\nfirmwareRecvSuccess"},
        FlashedRow{"MarkSplitWithTheLastImageBytes",
                   {"--first", "200", "--chunks", "700", "--with-last", "--split", "9"},
                   "90\n100\nfirmwareRecvSuccess"},
        FlashedRow{"WholeImageInTheFirstRead", {"--first", "1000"}, "100\nfirmwareRecvSuccess"},
        FlashedRow{"WholeImageAndTheMarkInTheFirstRead", {"--all-at-once"}, "100\nfirmwareRecvSuccess"}),
    [](const auto& info) { return info.param.name; });

// ---- updates refused: no success text, the flash untouched ----

struct RefusedRow {
    std::string name;
    std::vector<std::string> args;
    std::string answer{};   // exactly what the client receives
    bool step = true;       // sends wait for the server (only where the header is taken)
    std::string signer = "key";  // key, other, none (the payload unsigned)
    bool noKey = false;     // no public key configured
    int changedByte = -1;   // flipped after signing
    bool upperDigest = false;  // the image's own MD5, in upper case
    // Shortened only in the row where the server waits for bytes that do not come.
    int receiveTimeoutMs = 10000;
};
void PrintTo(const RefusedRow& row, std::ostream* out) { *out << row.name; }

class RefusedUpdate : public FirmwareUpdateServer, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(RefusedUpdate, AnswersNoSuccessAndLeavesTheFlash) {
    const RefusedRow& row = GetParam();
    fwcmd::FirmwareUpdateSettings s = settings();
    // An empty file name stands for no key configured. The server then refuses every update at the
    // header.
    if (row.noKey) s.publicKeyFile.clear();
    s.receiveTimeoutMs = row.receiveTimeoutMs;
    fwcmd::setFirmwareUpdateSettings(s);
    Image image = signedImage(1000, row.signer == "other" ? *scratch / "other.pem" : key());
    // Filled up to 1000 bytes with 'x', so the length is right and only the signed trailer is
    // missing.
    if (row.signer == "none") image.signedImage = image.payload + std::string(1000 - image.payload.size(), 'x');
    // Flips the lowest bit after signing and before the client gets the image. Byte 500 lies
    // inside the payload of about 927 bytes, so the signature no longer fits what is sent.
    if (row.changedByte >= 0) image.signedImage[static_cast<size_t>(row.changedByte)] ^= 0x01;
    std::vector<std::string> args = row.args;
    if (row.upperDigest) {
        // Computed last, so it belongs to the image as sent and differs from the right digest only
        // in case.
        std::string digest = md5(image.signedImage);
        // The cast to unsigned char is needed because toupper is undefined for negative values.
        for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        args.insert(args.end(), {"--md5", digest});
    }
    const Exchange done = exchange(image.signedImage, args, row.step);
    EXPECT_TRUE(done.closed);
    EXPECT_EQ(done.answer, row.answer);
    EXPECT_EQ(readFile(partition()), kOldFlash);
    EXPECT_TRUE(board.commands().empty()) << "no flash command ran";
    expectCleanedUp();
}

// With only the first read given, the client sends the other 800 bytes in one go, so a transfer
// that gets this far answers "100" once for the image and once for the mark.
const std::vector<std::string> kWhole{"--first", "200"};
// Puts the common options in front of a row's own ones.
std::vector<std::string> whole(std::vector<std::string> more) {
    more.insert(more.begin(), kWhole.begin(), kWhole.end());
    return more;
}

// The answer tells how far each update got. An empty one was refused at the header, "100" once
// means the image came but the mark was not accepted, and "100" twice means the mark was taken and
// the check of digest or signature failed. Rows refused at the header switch stepping off, because
// no image file would grow and each send would wait its full 10 s.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedUpdate,
    ::testing::Values(
        RefusedRow{.name = "MarkWithoutItsSecondLineBreak", .args = whole({"--mark", "sendEnd\\r\\n"}),
                   .answer = "100\n", .receiveTimeoutMs = 1000},
        RefusedRow{.name = "BytesAfterTheMark", .args = whole({"--after", "x"}), .answer = "100\n"},
        RefusedRow{.name = "WrongDigest", .args = whole({"--md5", "0123456789abcdef0123456789abcdef"}),
                   .answer = "100\n100\n"},
        RefusedRow{.name = "UpperCaseDigest", .args = kWhole, .answer = "100\n100\n", .upperDigest = true},
        RefusedRow{.name = "OneChangedByte", .args = kWhole, .answer = "100\n100\n", .changedByte = 500},
        RefusedRow{.name = "SignedWithAnotherKey", .args = kWhole, .answer = "100\n100\n", .signer = "other"},
        RefusedRow{.name = "NoTrailer", .args = kWhole, .answer = "100\n100\n", .signer = "none"},
        RefusedRow{.name = "NoKeyConfigured", .args = kWhole, .answer = "", .step = false, .noKey = true},
        RefusedRow{.name = "MissingMd5Marker",
                   .args = {"--header", "firmwareUpdate\\r\\nlength:1000\\r\\nmd:x\\r\\n\\r\\n"}, .step = false},
        RefusedRow{.name = "MissingLengthMarker",
                   .args = {"--header", "firmwareUpdate\\r\\nsize:1000\\r\\nmd5:x\\r\\n\\r\\n"}, .step = false},
        RefusedRow{.name = "LengthZero", .args = {"--length", "0"}, .step = false},
        RefusedRow{.name = "NegativeLength", .args = {"--length", "-5", "--first", "200"}, .step = false},
        RefusedRow{.name = "LengthAboveThePartition", .args = {"--length", "5000"}, .step = false},
        RefusedRow{.name = "LengthBelowTheFirstReadsImageBytes", .args = {"--length", "100", "--first", "200"},
                   .step = false}),
    [](const auto& info) { return info.param.name; });

struct FlashFailureRow {
    std::string name;
    // Exit statuses of the three flash commands; 0 is success.
    int erase, copy, sync;
};
void PrintTo(const FlashFailureRow& row, std::ostream* out) { *out << row.name; }

class FailingFlash : public FirmwareUpdateServer, public ::testing::WithParamInterface<FlashFailureRow> {};

TEST_P(FailingFlash, GivesNoSuccessText) {
    // Replaces the all-zero statuses from SetUp before the update starts.
    flashStatus(GetParam().erase, GetParam().copy, GetParam().sync);
    const Image image = signedImage(1000, key());
    const Exchange done = exchange(image.signedImage, kWhole);
    EXPECT_TRUE(done.closed);
    // Both progress lines go out before the flash commands run, so they arrive in any case. Only
    // the success text depends on the flash.
    EXPECT_EQ(done.answer, "100\n100\n");
    expectCleanedUp();
}

INSTANTIATE_TEST_SUITE_P(FlashCommands, FailingFlash,
                         ::testing::Values(FlashFailureRow{"EraseFails", 1, 0, 0},
                                           FlashFailureRow{"CopyFails", 0, 1, 0},
                                           FlashFailureRow{"SyncFails", 0, 0, 1}),
                         [](const auto& info) { return info.param.name; });

// ---- one update at a time, time-outs, the private folder, the CGI pages ----

TEST_F(FirmwareUpdateServer, SecondUpdateDuringTheFirstIsUnansweredAndTheFirstGoesOn) {
    const Image image = signedImage(1000, key());
    const std::string file = scratch->write("first", image.signedImage);
    // Run by hand and not through exchange(), because the transfer has to stand still halfway
    // while a second client tries.
    PythonClient first({std::to_string(port()), file, "--first", "200", "--step"});
    std::optional<std::string> sent = first.line();
    ASSERT_EQ(sent, "SENT 200");
    // Seeing the file and the flag proves that the server is inside the first update before the
    // second starts.
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(imagePath()) && busy(); }, 10));

    // No stepping: the image file belongs to the first update, so its size says nothing about this
    // client's sends.
    const Exchange second = exchange(image.signedImage, kWhole, false);
    EXPECT_TRUE(second.closed);
    EXPECT_EQ(second.answer, "") << "the second update returns unanswered";

    first.go();
    std::string answer;
    while (std::optional<std::string> line = first.line()) {
        // Goes on at once without watching the file, so sends may be joined and the progress lines
        // can vary. That is why only the success text is looked for below.
        if (line->rfind("SENT ", 0) == 0) first.go();
        if (line->rfind("ANSWER ", 0) == 0) answer = unhex(line->substr(7));
        if (*line == "CLOSED" || *line == "OPEN") break;
    }
    EXPECT_NE(answer.find("firmwareRecvSuccess"), std::string::npos) << answer;
    // The second client sent the same image, so the intact partition shows that its bytes were not
    // mixed into the first transfer.
    EXPECT_EQ(readFile(partition()), image.payload);
    expectCleanedUp();
}

struct DroppedRow {
    std::string name;
    std::vector<std::string> args;
    // Each row makes one limit short and the other long, so it is clear which of them dropped the
    // client.
    int receiveTimeoutMs, transferTimeoutMs;
};
void PrintTo(const DroppedRow& row, std::ostream* out) { *out << row.name; }

class DroppedClient : public FirmwareUpdateServer, public ::testing::WithParamInterface<DroppedRow> {};

TEST_P(DroppedClient, IsDroppedAtItsTimeOutWithTheFlagFreed) {
    fwcmd::FirmwareUpdateSettings s = settings();
    s.receiveTimeoutMs = GetParam().receiveTimeoutMs;
    s.transferTimeoutMs = GetParam().transferTimeoutMs;
    fwcmd::setFirmwareUpdateSettings(s);
    const Image image = signedImage(1000, key());
    const auto start = Clock::now();
    std::vector<std::string> args{"--first", "200", "--timeout", "30"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    const Exchange done = exchange(image.signedImage, args, false);
    EXPECT_TRUE(done.closed) << "dropped, not held";
    // The smaller limit is the one that fires: 1000 ms for the silent client, 1500 ms for the
    // trickling one. The clock starts before the client does, so start-up time can only lengthen
    // the span.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(std::min(s.receiveTimeoutMs, s.transferTimeoutMs)));
    // No line for a complete image: the transfer was cut off before all 1000 bytes were there.
    EXPECT_EQ(done.answer.find("100\n"), std::string::npos) << done.answer;
    EXPECT_EQ(readFile(partition()), kOldFlash);
    expectCleanedUp();
}

// The trickling client keeps resetting the receive time-out, so only the limit on the whole
// transfer can end it.
INSTANTIATE_TEST_SUITE_P(
    TimeOuts, DroppedClient,
    ::testing::Values(DroppedRow{"SilentAfterTheFirstRead", {"--stall"}, 1000, 60000},
                      DroppedRow{"TricklingEachByteWithinTheReceiveTimeOut", {"--trickle", "100"}, 10000, 1500}),
    [](const auto& info) { return info.param.name; });

TEST_F(FirmwareUpdateServer, LinkPlantedAtTheImagePathIsNotFollowed) {
    const std::string victim = scratch->write("victim", "precious");
    std::filesystem::create_directories(folder());
    // The folder is given the private mode here, so the link inside it is the only unusual thing
    // the server meets.
    std::filesystem::permissions(folder(), std::filesystem::perms::owner_all);
    // A leftover file would make create_symlink throw; removing nothing is no error.
    std::filesystem::remove(imagePath());
    std::filesystem::create_symlink(victim, imagePath());

    const Image image = signedImage(1000, key());
    const Exchange done = exchange(image.signedImage, kWhole);
    EXPECT_EQ(done.answer, "100\n100\nfirmwareRecvSuccess");
    // The update went through, yet the link's target is unchanged, so the image was not written
    // through the link.
    EXPECT_EQ(readFile(victim), "precious");
    EXPECT_EQ(readFile(partition()), image.payload);
    struct stat info {};
    // lstat looks at the folder's own entry. With stat, a link in its place would show the mode of
    // its target.
    ASSERT_EQ(lstat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    expectCleanedUp();
}

TEST_F(FirmwareUpdateServer, LinkPlantedAtTheFolderRefusesTheUpdate) {
    const std::filesystem::path elsewhere = scratch->path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    // The folder may exist from an earlier test in the suite, and its name has to be free for the
    // link.
    std::filesystem::remove_all(folder());
    std::filesystem::create_directory_symlink(elsewhere, folder());

    const Image image = signedImage(1000, key());
    // Stepping is off, because a refused update writes no image and each send would wait in vain.
    const Exchange done = exchange(image.signedImage, kWhole, false);
    // Removes the link and not its target. It is done before the checks, so the next test finds
    // the name free even if one of them fails.
    std::filesystem::remove(folder());
    EXPECT_EQ(done.answer, "");
    EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << "nothing written through the link";
    EXPECT_EQ(readFile(partition()), kOldFlash);
    expectCleanedUp();
}

TEST_F(FirmwareUpdateServer, FolderLeftOpenToOthersIsMadePrivate) {
    std::filesystem::create_directories(folder());
    // Set with chmod, since the mode given by creating the folder is narrowed by the process's
    // umask.
    chmod(folder().c_str(), 0777);
    const Image image = signedImage(1000, key());
    EXPECT_EQ(exchange(image.signedImage, kWhole).answer, "100\n100\nfirmwareRecvSuccess");
    struct stat info {};
    ASSERT_EQ(lstat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(FirmwareUpdateServer, CgiFirmwareUpdateFailsAsAMalformedHeaderAndFreesTheFlag) {
    // The word firmwareUpdate in the request line brings it to the updater, which then finds
    // neither a length nor an MD5 marker and closes without an answer.
    const Exchange cgi = exchange(
        "", {"--header", "GET /de-ded/device.cgi?cmd=firmwareUpdate HTTP/1.1\\r\\nHost: camera\\r\\n\\r\\n", "--stall"},
        false);
    EXPECT_TRUE(cgi.closed);
    EXPECT_EQ(cgi.answer, "");
    EXPECT_FALSE(busy());
    // A flag left set by the failed request would leave this update unanswered.
    const Image image = signedImage(1000, key());
    EXPECT_EQ(exchange(image.signedImage, kWhole).answer, "100\n100\nfirmwareRecvSuccess") << "a real update follows";
}

TEST_F(FirmwareUpdateServer, FirmwareReadGivesTheVersionLine) {
    // Global state that this page request is tested under. `m_iEnable` is put back at the end
    // because the in-process server shares it with the other tests.
    NetWorkData::getInstance()->m_iEnable = 1;
    AccountData::getInstance()->setIsLogin(false);
    // CAMERA_VERSION is a global pointer that the test redirects, so the old value is kept for the
    // end. The texts put in are literals, which stay valid however late a server thread reads
    // them.
    const char* const builtIn = CAMERA_VERSION;
    const auto body = [] {
        const std::string answer = rawAnswer(port(), "GET /de-ded/device.cgi?cmd=firmwareRead HTTP/1.1\r\n\r\n");
        const size_t head = answer.find("\r\n\r\n");
        // Without a blank line the whole answer is returned, so a failed comparison shows what
        // came.
        return head == std::string::npos ? answer : answer.substr(head + 4);
    };
    CAMERA_VERSION = "2.1.3\n";
    // The body is chunked and its size is in hex: "var version=" is 12 characters, "2.1.3" is 5
    // and the line break 1, which makes 18, or 12 in hex. The version's own line break is not
    // doubled.
    EXPECT_EQ(body(), "12\r\nvar version=2.1.3\n\r\n0\r\n\r\n");
    CAMERA_VERSION = "1.0.27";
    // One character more than before makes 19, or 13 in hex. The answer adds the line break that
    // this version lacks.
    EXPECT_EQ(body(), "13\r\nvar version=1.0.27\n\r\n0\r\n\r\n") << "no line break: the whole text";
    CAMERA_VERSION = builtIn;
    NetWorkData::getInstance()->m_iEnable = 0;
}

// The signing script takes EC P-256 keys only and prints the header's two values.
TEST_F(FirmwareUpdateServer, SigningScriptPrintsTheHeaderValuesAndRefusesOtherKeys) {
    const std::string in = scratch->write("to-sign", std::string(500, 'p')), out = *scratch / "signed-by-script";
    FILE* pipe = popen((kSign + " " + key() + " " + in + " " + out).c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char text[256] = {};
    // Reads one byte less than the buffer holds, and `got` sets the length of the compared text.
    const size_t got = fread(text, 1, sizeof text - 1, pipe);
    EXPECT_EQ(pclose(pipe), 0);
    const std::string image = readFile(out);
    // Both values describe the signed image with its trailer, not the 500-byte input, since that
    // is what the header has to announce.
    EXPECT_EQ(std::string(text, got), "length:" + std::to_string(image.size()) + "\nmd5:" + md5(image) + "\n");
    // A well-formed key of another kind, so the refusal below is about the kind of key and not
    // about a broken file.
    ASSERT_TRUE(run("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024 -out " + (*scratch / "rsa.pem") +
                    " 2>/dev/null"));
    EXPECT_FALSE(run(kSign + " " + (*scratch / "rsa.pem") + " " + in + " " + out + " 2>/dev/null"));
    // A missing input has to give a failing exit status too, so that a caller notices it.
    EXPECT_FALSE(run(kSign + " " + key() + " " + (*scratch / "missing") + " " + out + " 2>/dev/null"));
}

// The starter program with its update flags flashes a signed image into its partition file.
TEST_F(FirmwareUpdateServer, StarterProgramFlashesWithItsKeyAndPartitionFlags) {
    // Separate from the fixture's partition file, because the scripted shell of this process has
    // no part in the program's flashing.
    const std::string flash = *scratch / "program-mtd4";
    FixtureServer program({std::string(VELQON_BINARY_DIR) + "/tests/support/firmware_starter", "--command", "0",
                           "--dir", *scratch / "program", "--firmware-key", publicKey(), "--partition", flash});
    std::smatch m;
    const std::string ready = program.ready();
    ASSERT_TRUE(std::regex_match(ready, m, std::regex("command=([0-9]+)"))) << ready;
    const Image image = signedImage(1000, key());
    const std::string file = scratch->write("program-image", image.signedImage);
    // Without --step: this loop does not answer SENT lines, and imagePath() would name the folder
    // of the in-process server anyway.
    PythonClient client({m[1].str(), file, "--first", "200"});
    std::string answer;
    while (std::optional<std::string> line = client.line()) {
        if (line->rfind("ANSWER ", 0) == 0) answer = unhex(line->substr(7));
        if (*line == "CLOSED" || *line == "OPEN") break;
    }
    // Sends are not paced here, so the progress lines can differ from run to run and only the
    // success text is checked.
    EXPECT_NE(answer.find("firmwareRecvSuccess"), std::string::npos) << answer;
    // The partition file gets the payload alone, so the program cut off the trailer before
    // copying.
    EXPECT_EQ(readFile(flash), image.payload);
}

}  // namespace
