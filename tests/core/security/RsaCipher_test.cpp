#include "core/security/RsaCipher.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/Globals.h"
#include "tests/core/security/OpenSslTool.h"
#include "tests/support/LogCapture.h"

namespace {

namespace fs = std::filesystem;
using sectest::openssl;
using sectest::readFile;
using sectest::TempDir;
using sectest::writeFile;

std::set<std::string> namesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

unsigned modeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// The plaintext as deciphering gives it back: zero-filled to whole 128-byte blocks.
std::string zeroFilled(const std::string& data) {
    std::string out = data;
    out.resize((data.size() + 127) / 128 * 128, '\0');
    return out;
}

// One key pair made by generateKey and one made by the openssl tool, shared by the suite.
class RsaCipherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<TempDir>();
        ASSERT_TRUE(generateKey(s_dir->file("privateKey.pem"), s_dir->file("publiceKey.pem")));
        s_private = readFile(s_dir->file("privateKey.pem"));
        s_public = readFile(s_dir->file("publiceKey.pem"));
    }
    static void TearDownTestSuite() { s_dir.reset(); }

    // Writes `bytes` to a scratch file and returns its path.
    std::string scratch(const std::string& name, const std::string& bytes) {
        writeFile(m_dir.file(name), bytes);
        return m_dir.file(name);
    }

    static std::unique_ptr<TempDir> s_dir;
    static std::string s_private;
    static std::string s_public;
    TempDir m_dir;
};

std::unique_ptr<TempDir> RsaCipherTest::s_dir;
std::string RsaCipherTest::s_private;
std::string RsaCipherTest::s_public;

TEST_F(RsaCipherTest, GeneratedPairIsPkcs1PrivateAndSubjectPublicKeyInfo) {
    EXPECT_EQ(s_private.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(s_public.rfind("-----BEGIN PUBLIC KEY-----\n", 0), 0u);

    std::string text;
    ASSERT_EQ(openssl({"rsa", "-in", s_dir->file("privateKey.pem"), "-check", "-text", "-noout"}, &text), 0);
    EXPECT_NE(text.find("Private-Key: (1024 bit"), std::string::npos) << text;
    EXPECT_NE(text.find("publicExponent: 65537 (0x10001)"), std::string::npos) << text;
    std::string derivedPublic;
    ASSERT_EQ(openssl({"rsa", "-in", s_dir->file("privateKey.pem"), "-pubout"}, &derivedPublic), 0);
    EXPECT_EQ(derivedPublic, s_public);
    EXPECT_TRUE(keyPairMatches(s_private, s_public));
}

TEST_F(RsaCipherTest, PrivateKeyIsOwnerOnlyWhateverTheUmask) {
    mode_t saved = umask(0);
    bool made = generateKey(m_dir.file("priv.pem"), m_dir.file("pub.pem"));
    umask(saved);
    ASSERT_TRUE(made);
    EXPECT_EQ(modeOf(m_dir.file("priv.pem")), 0600u);
    EXPECT_EQ(namesIn(m_dir.path()), (std::set<std::string>{"priv.pem", "pub.pem"}));
}

TEST_F(RsaCipherTest, HubPairGoesToAnOwnerOnlyKeyFolder) {
    std::string savedPath = WRITABLEPATH;
    WRITABLEPATH = m_dir.path().string() + "/";
    fs::create_directory(m_dir.file("Key"));
    fs::permissions(m_dir.file("Key"), fs::perms(0755));  // as an earlier start may have left it

    EXPECT_FALSE(checkHubKeyPair());
    EXPECT_TRUE(generateHubKeyPair());
    EXPECT_EQ(hubPrivateKeyPath(), m_dir.file("Key/privateKey.pem"));
    EXPECT_EQ(hubPublicKeyPath(), m_dir.file("Key/publiceKey.pem"));
    EXPECT_EQ(modeOf(m_dir.file("Key")), 0700u);
    EXPECT_EQ(modeOf(hubPrivateKeyPath()), 0600u);
    EXPECT_TRUE(checkHubKeyPair());
    std::string data = "auth text";
    EXPECT_EQ(DecodeRSAData(loadHubPrivateKey(), EncodeRSAData(loadHubPublicKey(), data, 128), 128), zeroFilled(data));
    WRITABLEPATH = savedPath;
}

TEST_F(RsaCipherTest, MissingFolderWritesNothing) {
    EXPECT_FALSE(generateKey(m_dir.file("none/priv.pem"), m_dir.file("none/pub.pem")));
    EXPECT_TRUE(namesIn(m_dir.path()).empty());
}

TEST_F(RsaCipherTest, FailedWriteKeepsTheOldPairAndLeavesNoPartialFiles) {
    ASSERT_TRUE(generateKey(m_dir.file("priv.pem"), m_dir.file("pub.pem")));
    std::string oldPrivate = readFile(m_dir.file("priv.pem"));

    // The public key's folder is missing: the private key must not change alone.
    EXPECT_FALSE(generateKey(m_dir.file("priv.pem"), m_dir.file("none/pub.pem")));
    EXPECT_EQ(readFile(m_dir.file("priv.pem")), oldPrivate);

    // The public key cannot be renamed into place (a folder holds its name): the new
    // private key already moved in is taken away again rather than left unmatched.
    fs::create_directory(m_dir.file("pubdir"));
    EXPECT_FALSE(generateKey(m_dir.file("priv2.pem"), m_dir.file("pubdir")));
    EXPECT_EQ(namesIn(m_dir.path()), (std::set<std::string>{"priv.pem", "pub.pem", "pubdir"}));
    EXPECT_TRUE(fs::is_empty(m_dir.file("pubdir")));
}

TEST_F(RsaCipherTest, SecondCallReplacesThePair) {
    ASSERT_TRUE(generateKey(m_dir.file("priv.pem"), m_dir.file("pub.pem")));
    std::string first = readFile(m_dir.file("priv.pem"));
    ASSERT_TRUE(generateKey(m_dir.file("priv.pem"), m_dir.file("pub.pem")));
    EXPECT_NE(readFile(m_dir.file("priv.pem")), first);
    EXPECT_TRUE(keyPairMatches(readFile(m_dir.file("priv.pem")), readFile(m_dir.file("pub.pem"))));
    EXPECT_FALSE(keyPairMatches(first, readFile(m_dir.file("pub.pem"))));
}

TEST_F(RsaCipherTest, BlockCountsAndZeroFill) {
    for (size_t length : {1, 64, 127, 128, 129, 256, 300}) {
        SCOPED_TRACE(length);
        std::string data = sectest::countingBytes(length);
        std::string cipher = EncodeRSAData(s_public, data, 128);
        EXPECT_EQ(cipher.size(), (length + 127) / 128 * 128);
        EXPECT_EQ(DecodeRSAData(s_private, cipher, 128), zeroFilled(data));
    }
}

TEST_F(RsaCipherTest, ShorterBlockLengthCutsSmallerPieces) {
    std::string data = sectest::countingBytes(250);
    std::string plain = DecodeRSAData(s_private, EncodeRSAData(s_public, data, 100), 128);
    ASSERT_EQ(plain.size(), 3u * 128);
    for (size_t i = 0; i < 3; ++i) {
        std::string piece = data.substr(i * 100, 100);
        piece.resize(128, '\0');
        EXPECT_EQ(plain.substr(i * 128, 128), piece);
    }
}

TEST_F(RsaCipherTest, OpensslDecipherWhatWeEncipher) {
    std::string data = sectest::countingBytes(200);
    std::string cipher = EncodeRSAData(s_public, data, 128);
    ASSERT_EQ(cipher.size(), 256u);
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        std::string in = scratch("block.bin", cipher.substr(i * 128, 128));
        ASSERT_EQ(openssl({"pkeyutl", "-decrypt", "-inkey", s_dir->file("privateKey.pem"), "-pkeyopt",
                           "rsa_padding_mode:none", "-in", in, "-out", m_dir.file("plain.bin")}),
                  0);
        EXPECT_EQ(readFile(m_dir.file("plain.bin")), zeroFilled(data).substr(i * 128, 128));
    }
}

TEST_F(RsaCipherTest, WeDecipherWhatOpensslEnciphers) {
    std::string block = sectest::countingBytes(128);
    std::string in = scratch("block.bin", block);
    ASSERT_EQ(openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", s_dir->file("publiceKey.pem"), "-pkeyopt",
                       "rsa_padding_mode:none", "-in", in, "-out", m_dir.file("cipher.bin")}),
              0);
    EXPECT_EQ(DecodeRSAData(s_private, readFile(m_dir.file("cipher.bin")), 128), block);
}

TEST_F(RsaCipherTest, ReadsKeysTheOpensslToolMakes) {
    for (bool traditional : {true, false}) {
        SCOPED_TRACE(traditional ? "PKCS#1" : "PKCS#8");
        std::vector<std::string> args{"genrsa", "-out", m_dir.file("k.pem")};
        if (traditional) args.push_back("-traditional");
        args.push_back("1024");
        ASSERT_EQ(openssl(args), 0);
        std::string publicKey;
        ASSERT_EQ(openssl({"rsa", "-in", m_dir.file("k.pem"), "-pubout"}, &publicKey), 0);
        std::string privateKey = readFile(m_dir.file("k.pem"));

        EXPECT_TRUE(keyPairMatches(privateKey, publicKey));
        EXPECT_EQ(DecodeRSAData(privateKey, EncodeRSAData(publicKey, "hello", 128), 128), zeroFilled("hello"));
    }
}

TEST_F(RsaCipherTest, KeyTextEndsAtItsFirstNulByte) {
    std::string publicKey = s_public + std::string(1, '\0') + "trailing junk";
    std::string privateKey = s_private + std::string(1, '\0') + "trailing junk";
    EXPECT_EQ(DecodeRSAData(privateKey, EncodeRSAData(publicKey, "x", 128), 128), zeroFilled("x"));
}

// Prints a key text with the openssl tool; `dir` holds its scratch files.
using KeyMaker = std::string (*)(const TempDir& dir, const std::string& privatePath);

std::string toolOutput(const std::vector<std::string>& args) {
    std::string out;
    return openssl(args, &out) == 0 ? out : "tool failed";
}

struct RefusedKey {
    const char* name;
    KeyMaker make;
    bool reportsError;  // read, but the raw operation refuses its blocks
};

void PrintTo(const RefusedKey& key, std::ostream* os) { *os << key.name; }

class RsaRefusedPublicKey : public RsaCipherTest, public ::testing::WithParamInterface<RefusedKey> {};

TEST_P(RsaRefusedPublicKey, GivesAnEmptyResult) {
    std::string key = GetParam().make(m_dir, s_dir->file("privateKey.pem"));
    testing::internal::CaptureStderr();
    std::string cipher = EncodeRSAData(key, sectest::countingBytes(300), 128);
    std::string errors = testing::internal::GetCapturedStderr();
    EXPECT_EQ(cipher, "");
    EXPECT_EQ(errors.rfind("Error encrypting message: ", 0) == 0, GetParam().reportsError) << errors;
}

INSTANTIATE_TEST_SUITE_P(
    Keys, RsaRefusedPublicKey,
    ::testing::Values(
        RefusedKey{"Empty", [](const TempDir&, const std::string&) { return std::string(); }, false},
        RefusedKey{"Garbage", [](const TempDir&, const std::string&) { return std::string("not a key"); }, false},
        RefusedKey{"BarePkcs1Public",
                   [](const TempDir&, const std::string& priv) {
                       return toolOutput({"rsa", "-in", priv, "-RSAPublicKey_out"});
                   },
                   false},
        RefusedKey{"PrivateKeyText", [](const TempDir&, const std::string& priv) { return readFile(priv); }, false},
        RefusedKey{"EcPublic",
                   [](const TempDir& dir, const std::string&) {
                       openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                                dir.file("ec.pem")});
                       return toolOutput({"pkey", "-in", dir.file("ec.pem"), "-pubout"});
                   },
                   false},
        RefusedKey{"Rsa2048",
                   [](const TempDir& dir, const std::string&) {
                       openssl({"genrsa", "-out", dir.file("big.pem"), "2048"});
                       return toolOutput({"rsa", "-in", dir.file("big.pem"), "-pubout"});
                   },
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RsaCipherTest, RefusedPrivateKeysGiveAnEmptyResult) {
    std::string cipher = EncodeRSAData(s_public, "data", 128);
    ASSERT_EQ(openssl({"genrsa", "-aes128", "-passout", "pass:secret", "-out", m_dir.file("locked.pem"), "1024"}), 0);
    std::string bare;
    ASSERT_EQ(openssl({"rsa", "-in", s_dir->file("privateKey.pem"), "-RSAPublicKey_out"}, &bare), 0);
    for (const std::string& key : {std::string(), std::string("junk"), s_public, bare, readFile(m_dir.file("locked.pem"))}) {
        SCOPED_TRACE(key.substr(0, 40));
        EXPECT_EQ(DecodeRSAData(key, cipher, 128), "");
    }
}

TEST_F(RsaCipherTest, EmptyDataAndOutOfRangeBlockLengthsGiveNothing) {
    EXPECT_EQ(EncodeRSAData(s_public, "", 128), "");
    EXPECT_EQ(DecodeRSAData(s_private, "", 128), "");
    std::string cipher = EncodeRSAData(s_public, "data", 128);
    for (int blockLength : {0, -1, 129, 4096}) {
        SCOPED_TRACE(blockLength);
        EXPECT_EQ(EncodeRSAData(s_public, "data", blockLength), "");
        EXPECT_EQ(DecodeRSAData(s_private, cipher, blockLength), "");
    }
}

// A block not below the modulus is refused; the text it belongs to is refused whole,
// never returned shortened by that block.
TEST_F(RsaCipherTest, OneRefusedBlockRefusesTheWholeText) {
    std::string data = std::string(128, 'a') + std::string(128, '\xff') + std::string(10, 'b');
    testing::internal::CaptureStderr();
    EXPECT_EQ(EncodeRSAData(s_public, data, 128), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Error encrypting message: ", 0), 0u);

    std::string cipher = EncodeRSAData(s_public, std::string(384, 'c'), 128);
    cipher.replace(128, 128, std::string(128, '\xff'));
    testing::internal::CaptureStderr();
    EXPECT_EQ(DecodeRSAData(s_private, cipher, 128), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Error decrypting message: ", 0), 0u);
}

TEST_F(RsaCipherTest, CutCiphertextIsRefusedNotZeroFilled) {
    std::string cipher = EncodeRSAData(s_public, sectest::countingBytes(200), 128);
    for (size_t length : {1, 127, 129, 200, 255}) {
        SCOPED_TRACE(length);
        EXPECT_EQ(DecodeRSAData(s_private, cipher.substr(0, length), 128), "");
    }
}

TEST_F(RsaCipherTest, DecipherTraceShowsLengthsNotPlaintext) {
    std::string secret = "SECRET-SESSION-TOKEN-0123456789";
    std::string cipher = EncodeRSAData(s_public, secret + std::string(150, 'z'), 128);
    LogCapture capture;
    ASSERT_EQ(DecodeRSAData(s_private, cipher, 128).substr(0, secret.size()), secret);
    EXPECT_EQ(capture.count("-----ret:128"), 2);
    EXPECT_EQ(capture.count("-----DecodeRSAData:DecodeRSAKeyFile----"), 2);
    for (const auto& line : capture.lines()) EXPECT_EQ(line.find("SECRET"), std::string::npos) << line;
}

TEST_F(RsaCipherTest, OneBlockSteps) {
    std::string block = sectest::countingBytes(128);
    auto bytes = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
    std::string cipher = EncodeRSAKeyFile(s_public, bytes(block), 128);
    ASSERT_EQ(cipher.size(), 128u);
    EXPECT_EQ(DecodeRSAKeyFile(s_private, bytes(cipher), 128), block);
    EXPECT_EQ(EncodeRSAKeyFile(s_public, nullptr, 128), "");
    EXPECT_EQ(DecodeRSAKeyFile(s_private, nullptr, 128), "");
    EXPECT_EQ(EncodeRSAKeyFile("", bytes(block), 128), "");

    testing::internal::CaptureStderr();
    EXPECT_EQ(EncodeRSAKeyFile(s_public, bytes(block), 127), "");  // the public operation takes whole blocks
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Error encrypting message: ", 0), 0u);
}

TEST_F(RsaCipherTest, ThreadsShareNothing) {
    std::vector<std::thread> threads;
    std::vector<int> failures(4, 0);
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 5; ++i) {
                std::string data = sectest::countingBytes(static_cast<size_t>(50 + t * 40 + i));
                if (DecodeRSAData(s_private, EncodeRSAData(s_public, data, 128), 128) != zeroFilled(data))
                    ++failures[static_cast<size_t>(t)];
            }
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
