/*
 * Checks a key-value settings store that keeps a JSON file, a digest of it and a backup. The first
 * part works in a real folder: a test saves, damages or replaces files, then builds a new store to
 * see what a restart would read. The second part runs the same store on files in memory and
 * repeats a load or save with a fault at step 1, 2, 3 and so on until the fault no longer occurs.
 * In both parts setters change memory only, and flush() brings the change to the files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/FileUtils.h"
#include "core/foundation/Globals.h"
#include "core/foundation/UserDefault.h"
#include "tests/support/LogCapture.h"
#include "tests/support/MemoryFileOps.h"

namespace {

namespace fs = std::filesystem;

const std::string kCfg = "userdefault.cfg";
// Holds exactly 32 lowercase hex digits computed from the settings file. Without this file the
// store can judge the settings only by parsing them.
const std::string kChk = "userdefault.cfg.chk";
// Written by a flush from the settings file it is about to replace, and only if that file
// verifies. It therefore lags one save behind: after saving "first" and "second" it holds "first".
const std::string kBk = "userdefault.cfg.bk";

// A store on a fresh folder of the real disk, which does not exist until the store makes it.
class UserDefaultOnDisk : public testing::Test {
protected:
    void SetUp() override {
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        // The process id and test name keep parallel runs apart. A parameterized test has slashes
        // in its names, so its root lies several folders deep and the store has to create all the
        // missing parents.
        m_root = fs::temp_directory_path() /
                 ("userdefault-" + std::to_string(getpid()) + "-" + test->test_suite_name() + "-" + test->name());
        fs::remove_all(m_root);
        // The slash at the end is needed because path() simply appends the file name.
        m_folder = (m_root / "hub").string() + "/";
    }
    void TearDown() override { fs::remove_all(m_root); }

    // A new store loaded from the folder, as after a restart.
    std::unique_ptr<UserDefault> restart() {
        auto store = std::make_unique<UserDefault>(m_folder, FileOps::system());
        EXPECT_TRUE(store->load());
        return store;
    }
    std::string path(const std::string& name) const { return m_folder + name; }
    bool has(const std::string& name) const { return fs::exists(path(name)); }
    std::string content(const std::string& name) const {
        return FileUtils::getInstance()->getStringFromFile(path(name));
    }
    void handWrite(const std::string& name, const std::string& bytes) const {
        // The temporary stream closes at the end of the statement, so the bytes are in the file
        // before the next restart reads it.
        std::ofstream(path(name), std::ios::binary | std::ios::trunc) << bytes;
    }
    // One byte of a value, so that the file still parses.
    void handEditOneByte(const std::string& value) const {
        std::string cfg = content(kCfg);
        size_t at = cfg.find(value);
        ASSERT_NE(at, std::string::npos);
        // Flipping the lowest bit turns 't' (0x74) into 'u' (0x75) and 's' into 'r', so the quotes
        // stay balanced and only the digest can reveal the edit.
        cfg[at] ^= 0x01;
        handWrite(kCfg, cfg);
    }
    unsigned mode(const std::string& p) const {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        // Drops the file type bits and keeps the permissions, so files and folders can be compared
        // with plain octal values.
        return st.st_mode & 07777;
    }
    // Saves one version of the account settings.
    static void saveVersion(UserDefault& store, const std::string& token, int userId) {
        store.setStringForKey("Token", token);
        store.setIntegerForKey("UserId", userId);
        EXPECT_TRUE(store.flush());
    }

    fs::path m_root;
    std::string m_folder;
};

TEST_F(UserDefaultOnDisk, FirstStartCreatesAnEmptyPrivateStore) {
    auto store = restart();
    EXPECT_TRUE(has(kCfg));
    // Loading a missing file succeeds and creates an empty one, without a digest.
    EXPECT_EQ(content(kCfg), "");
    EXPECT_FALSE(has(kChk));
    EXPECT_EQ(mode(m_folder), 0700u);
    EXPECT_EQ(mode(path(kCfg)), 0600u);

    // These reads return the empty values, but each also adds its key to the store, which shows in
    // the file saved below.
    EXPECT_EQ(store->getStringForKey("Token"), "");
    EXPECT_EQ(store->getIntegerForKey("UserId"), 0);
    EXPECT_FALSE(store->getBoolForKey("RememberMe"));

    store->setStringForKey("uuid", "VQ123456");
    EXPECT_TRUE(store->flush());
    // Read keys are written as null, in byte order of the keys.
    EXPECT_EQ(content(kCfg), "{\"RememberMe\":null,\"Token\":null,\"UserId\":null,\"uuid\":\"VQ123456\"}\n");
    EXPECT_TRUE(std::regex_match(content(kChk), std::regex("[0-9a-f]{32}")));
    EXPECT_FALSE(has(kBk));  // nothing verified to back up yet
    EXPECT_TRUE(store->verifies());
    for (const auto& name : {kCfg, kChk}) EXPECT_EQ(mode(path(name)), 0600u) << name;

    // Nothing has changed, yet this flush does write: the file from the first save now verifies
    // and becomes the backup.
    EXPECT_TRUE(store->flush());
    EXPECT_EQ(content(kBk), content(kCfg));
    EXPECT_EQ(mode(path(kBk)), 0600u);
    for (const auto& entry : fs::directory_iterator(m_folder)) {
        EXPECT_NE(entry.path().extension(), ".tmp") << "left behind: " << entry.path();
    }
}

TEST_F(UserDefaultOnDisk, KeepsEveryKindAcrossRestarts) {
    {
        // The inner scope destroys the first store, so the values below can come only from the
        // files.
        auto store = restart();
        // The control character and the quotes have to be escaped in the JSON text and restored on
        // reading.
        store->setStringForKey("Token", "tok-\x01\"quoted\"");
        // The smallest 32-bit integer, written as a difference because 2147483648 does not fit in
        // an int.
        store->setIntegerForKey("UserId", -2147483647 - 1);
        store->setIntegerForKey("AppserverPort", 18004);
        store->setBoolForKey("RememberMe", true);
        store->setBoolForKey("isNoFirstRun", false);
        EXPECT_TRUE(store->flush());
    }
    auto store = restart();
    EXPECT_TRUE(store->verifies());
    EXPECT_EQ(store->getStringForKey("Token"), "tok-\x01\"quoted\"");
    EXPECT_EQ(store->getIntegerForKey("UserId"), -2147483647 - 1);
    EXPECT_EQ(store->getIntegerForKey("AppserverPort"), 18004);
    EXPECT_TRUE(store->getBoolForKey("RememberMe"));
    EXPECT_FALSE(store->getBoolForKey("isNoFirstRun"));
}

TEST_F(UserDefaultOnDisk, MissingKeyReadIsSavedAsNull) {
    auto store = restart();
    EXPECT_EQ(store->getIntegerForKey("Mode"), 0);
    store->flush();
    EXPECT_EQ(content(kCfg), "{\"Mode\":null}\n");
    // The stored null reads like a missing key after a restart too.
    EXPECT_EQ(restart()->getIntegerForKey("Mode"), 0);
}

TEST_F(UserDefaultOnDisk, CleanEmptiesTheStoreAtTheNextSave) {
    auto store = restart();
    saveVersion(*store, "t1", 1);
    store->clean();
    // clean() empties the memory only; the file keeps the old values until the flush.
    EXPECT_EQ(content(kCfg), "{\"Token\":\"t1\",\"UserId\":1}\n");
    store->flush();
    EXPECT_EQ(content(kCfg), "{}\n");
    EXPECT_EQ(restart()->getStringForKey("Token"), "");
}

TEST_F(UserDefaultOnDisk, HandEditWithoutBackupIsReadAsItIs) {
    // A single save leaves a digest but no backup, so there is nothing to fall back on when the
    // digest fails to match.
    saveVersion(*restart(), "t1", 1);
    handEditOneByte("t1");
    auto store = restart();
    EXPECT_EQ(store->getStringForKey("Token"), "u1");
    EXPECT_FALSE(has(kBk));
}

TEST_F(UserDefaultOnDisk, HandEditAfterTwoSavesRestoresTheBackup) {
    {
        auto store = restart();
        saveVersion(*store, "first", 1);
        saveVersion(*store, "second", 2);
    }
    const std::string backup = content(kBk);
    handEditOneByte("second");

    auto store = restart();
    // Restoring copies the backup over the settings and removes the digest, which belonged to the
    // replaced text.
    EXPECT_FALSE(has(kChk));
    EXPECT_EQ(content(kCfg), backup);
    EXPECT_EQ(store->getStringForKey("Token"), "first");
    EXPECT_EQ(store->getIntegerForKey("UserId"), 1);

    // No integrity file to verify against: a new one, and the backup stays.
    store->setStringForKey("Token", "third");
    // Without a digest the current settings cannot be verified, so this flush must not copy them
    // over the backup.
    EXPECT_TRUE(store->flush());
    EXPECT_TRUE(store->verifies());
    EXPECT_EQ(content(kBk), backup);
}

struct DamagedIntegrity {
    const char* name;
    // Takes the correct digest and returns the damaged bytes to write in its place.
    std::function<std::string(const std::string& digest)> make;
};

class DamagedIntegrityFile : public UserDefaultOnDisk, public testing::WithParamInterface<DamagedIntegrity> {};

TEST_P(DamagedIntegrityFile, RestoresTheBackup) {
    {
        auto store = restart();
        saveVersion(*store, "first", 1);
        saveVersion(*store, "second", 2);
    }
    // The settings file is intact and holds "second". A digest that does not match is still enough
    // to discard it for the older backup.
    handWrite(kChk, GetParam().make(content(kChk)));
    EXPECT_EQ(restart()->getStringForKey("Token"), "first");
}

void PrintTo(const DamagedIntegrity& c, std::ostream* out) { *out << c.name; }

// The digest is compared byte for byte, so an added newline, upper case or 31 of the 32 digits
// counts as damage. "Garbage" gives its length explicitly, because a plain C string would end at
// its first zero byte.
INSTANTIATE_TEST_SUITE_P(
    Damages, DamagedIntegrityFile,
    testing::Values(DamagedIntegrity{"TrailingNewline", [](const std::string& d) { return d + "\n"; }},
                    DamagedIntegrity{"UpperCase",
                                     [](const std::string& d) {
                                         std::string up = d;
                                         for (char& c : up) c = static_cast<char>(toupper(c));
                                         return up;
                                     }},
                    DamagedIntegrity{"Empty", [](const std::string&) { return std::string(); }},
                    DamagedIntegrity{"Garbage", [](const std::string&) { return std::string("\0\xff zz", 5); }},
                    DamagedIntegrity{"Truncated", [](const std::string& d) { return d.substr(0, 31); }}),
    [](const testing::TestParamInfo<DamagedIntegrity>& info) { return std::string(info.param.name); });

struct Unparseable {
    const char* name;
    // A std::string and not a pointer, since one case has a zero byte inside the text.
    std::string settings;
    bool withBackup;
    const char* token;  // what the store then reads
};

class UnparseableSettings : public UserDefaultOnDisk, public testing::WithParamInterface<Unparseable> {};

// The integrity file is gone (as after a restore), so only parsing can tell.
TEST_P(UnparseableSettings, LoadTheBackupOrWhatParses) {
    {
        auto store = restart();
        saveVersion(*store, "first", 1);
        // The second save is what creates the backup, with "first" in it.
        if (GetParam().withBackup) saveVersion(*store, "second", 2);
    }
    fs::remove(path(kChk));
    if (!GetParam().withBackup) fs::remove(path(kBk));
    handWrite(kCfg, GetParam().settings);

    auto store = restart();
    EXPECT_EQ(store->getStringForKey("Token"), GetParam().token);
    store->setBoolForKey("RememberMe", true);  // the root is an object whatever the file held
    EXPECT_TRUE(store->flush());
    EXPECT_TRUE(restart()->getBoolForKey("RememberMe"));
}

void PrintTo(const Unparseable& c, std::ostream* out) { *out << c.name; }

// With a backup, text that does not parse or whose root is no object is given up and "first" is
// read. Without one the store keeps the members parsed before the error, so the cut-off text still
// yields "partial", while a root of another kind yields an empty store. Text ends at the first
// zero byte, and comments are accepted.
INSTANTIATE_TEST_SUITE_P(
    Files, UnparseableSettings,
    testing::Values(
        // What a save that truncates in place leaves after a crash.
        Unparseable{"EmptyWithBackup", "", true, "first"},
        Unparseable{"CutShortWithBackup", "{\"Token\":\"second\",\"Use", true, "first"},
        Unparseable{"ArrayWithBackup", "[1,2]\n", true, "first"},
        Unparseable{"CutShortAlone", "{\"Token\":\"partial\",\"Use", false, "partial"},
        Unparseable{"ArrayAlone", "[1,2]\n", false, ""},
        Unparseable{"NumberAlone", "42\n", false, ""},
        Unparseable{"ZeroByteEndsTheText", std::string("{\"Token\":\"z\"}\n\0garbage", 23), false, "z"},
        Unparseable{"CommentedByHand", "// hub settings\n{\"Token\":\"c\"}\n", false, "c"}),
    [](const testing::TestParamInfo<Unparseable>& info) { return std::string(info.param.name); });

struct WrongKind {
    const char* name;
    const char* stored;  // the settings file's member value
    std::string asText;
    int32_t asInteger;
    bool asBool;
};

class WrongKindRead : public UserDefaultOnDisk, public testing::WithParamInterface<WrongKind> {};

TEST_P(WrongKindRead, ReadsLenientlyAndLogs) {
    // Creates the folder, which handWrite() needs.
    restart();
    handWrite(kCfg, std::string("{\"Key\":") + GetParam().stored + "}\n");
    auto store = restart();
    // Starts after the load, so only lines from the three getters are counted.
    LogCapture logs;
    EXPECT_EQ(store->getStringForKey("Key"), GetParam().asText);
    EXPECT_EQ(store->getIntegerForKey("Key"), GetParam().asInteger);
    EXPECT_EQ(store->getBoolForKey("Key"), GetParam().asBool);
    EXPECT_EQ(logs.lines().size(), 2u);  // two of the three getters are of another kind
}

void PrintTo(const WrongKind& c, std::ostream* out) { *out << c.name; }

// Conversion goes by kind, not by content: the text "12" reads as integer 0 and false, not as 12.
// Numbers and booleans convert both ways and to text.
INSTANTIATE_TEST_SUITE_P(
    Kinds, WrongKindRead,
    testing::Values(WrongKind{"Text", "\"12\"", "12", 0, false}, WrongKind{"Integer", "7", "7", 7, true},
                    WrongKind{"Bool", "true", "true", 1, true}),
    [](const testing::TestParamInfo<WrongKind>& info) { return std::string(info.param.name); });

TEST_F(UserDefaultOnDisk, ShapesOfNoKindReadAsEmptyValues) {
    restart();
    // 4294967296 is 2^32 and does not fit in 32 bits, so it reads as 0; 2.7 loses its fraction and
    // reads as 2. An array has no number or truth value, but as text it gives the word "Array".
    handWrite(kCfg, "{\"a\":[1],\"o\":{\"x\":1},\"big\":4294967296,\"real\":2.7}\n");
    auto store = restart();
    EXPECT_EQ(store->getIntegerForKey("a"), 0);
    EXPECT_FALSE(store->getBoolForKey("o"));
    EXPECT_EQ(store->getIntegerForKey("big"), 0);
    EXPECT_EQ(store->getIntegerForKey("real"), 2);
    EXPECT_EQ(store->getStringForKey("a"), "Array");
}

TEST_F(UserDefaultOnDisk, UnreadableSettingsFileFailsTheLoadAndKeepsTheRoot) {
    auto store = restart();
    saveVersion(*store, "kept", 1);
    fs::remove(path(kCfg));
    fs::remove(path(kChk));
    // A directory of that name makes reading fail even for a user whom file permissions do not
    // stop. The old file has to be removed first, or the directory could not be created.
    fs::create_directory(path(kCfg));  // exists, but cannot be read
    // The same store loads again, so a failed load must leave the values it already holds in
    // memory.
    EXPECT_FALSE(store->load());
    EXPECT_EQ(store->getStringForKey("Token"), "kept");
}

TEST_F(UserDefaultOnDisk, ReplacedFilesBecomePrivate) {
    restart();
    handWrite(kCfg, "{\"Token\":\"t\"}\n");
    // The flush puts a new file in place of this one, so the wider permissions must not carry
    // over.
    fs::permissions(path(kCfg), fs::perms(0644));
    auto store = restart();
    store->flush();
    EXPECT_EQ(mode(path(kCfg)), 0600u);
}

TEST_F(UserDefaultOnDisk, FourThreadsSettingAndFlushingLeaveAStoreThatVerifies) {
    constexpr int kRounds = 15;
    auto store = restart();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&store, t] {
            const std::string key = "thread" + std::to_string(t);
            for (int i = 1; i <= kRounds; ++i) {
                // Each thread has a key of its own, so it must read back exactly what it set.
                // "Token" is shared, and its last writer is not predictable.
                store->setIntegerForKey(key.c_str(), i);
                store->setStringForKey("Token", key);
                EXPECT_EQ(store->getIntegerForKey(key.c_str()), i);
                store->flush();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_TRUE(store->verifies());
    auto reloaded = restart();
    for (int t = 0; t < 4; ++t) {
        // Every thread flushes after its last set, so no later save can lack the value 15.
        EXPECT_EQ(reloaded->getIntegerForKey(("thread" + std::to_string(t)).c_str()), kRounds);
    }
    EXPECT_EQ(reloaded->getStringForKey("Token").substr(0, 6), "thread");
}

TEST_F(UserDefaultOnDisk, SingletonUsesTheWritableFolderAndSavesWhenDestroyed) {
    fs::create_directories(m_folder);
    // The global is a pointer to mutable characters and will point into this string, which must
    // therefore live until the pointer is put back.
    std::string folder = m_folder;
    char* previous = SYSTEM_WRITABLE_PATH;
    SYSTEM_WRITABLE_PATH = folder.data();
    UserDefault* store = UserDefault::getInstance();
    EXPECT_EQ(UserDefault::getInstance(), store);
    EXPECT_TRUE(has(kCfg));
    store->setStringForKey("uuid", "VQ000001");
    // Saves the pending value without an explicit flush; the next getInstance() builds a new store
    // that reads it from the file.
    UserDefault::destroy();
    EXPECT_EQ(content(kCfg), "{\"uuid\":\"VQ000001\"}\n");
    EXPECT_EQ(UserDefault::getInstance()->getStringForKey("uuid"), "VQ000001");
    // Ends the instance before the path is put back, so that later tests do not get a store bound
    // to this folder.
    UserDefault::destroy();
    SYSTEM_WRITABLE_PATH = previous;
}

// ---- Crashes and failures at every step, on files in memory ----

using Fault = MemoryFileOps::Fault;

struct Settings {
    std::string token;
    int32_t userId;
    // Needed by std::find over the allowed settings and by EXPECT_EQ.
    bool operator==(const Settings&) const = default;
};

void PrintTo(const Settings& s, std::ostream* out) { *out << "{" << s.token << ", " << s.userId << "}"; }

// kNone equals what a store without saved values reads.
const Settings kNone{"", 0}, kV1{"t1", 1}, kV2{"t2", 2}, kV3{"t3", 3};

class StoreInMemory {
public:
    explicit StoreInMemory(MemoryFileOps& files) : m_store("/hub/", files) {}
    bool load() { return m_store.load(); }
    // Returns only what flush() reports, as that is where a file error shows.
    bool save(const Settings& s) {
        m_store.setStringForKey("Token", s.token);
        m_store.setIntegerForKey("UserId", s.userId);
        return m_store.flush();
    }
    Settings read() { return {m_store.getStringForKey("Token"), m_store.getIntegerForKey("UserId")}; }
    UserDefault& store() { return m_store; }

private:
    UserDefault m_store;
};

struct CrashScenario {
    const char* name;
    // Brings the files to the state before the step under test (everything synced).
    std::function<void(MemoryFileOps&)> before;
    // The step under test, on a store loaded from that state (or not loaded at all).
    std::function<void(MemoryFileOps&)> action;
    // The complete old or the complete new version; a token of one with the user id of the other
    // matches neither.
    std::vector<Settings> allowed;  // what a restart may then read
};

// With an empty list it still loads, which creates the first settings file or carries out a
// pending restore.
void savesOf(MemoryFileOps& files, std::initializer_list<Settings> versions) {
    StoreInMemory store(files);
    store.load();
    for (const Settings& v : versions) store.save(v);
    files.restart();
}

// Still valid JSON, so only the integrity file tells.
void handEdit(MemoryFileOps& files) {
    std::string cfg = *files.peek("/hub/userdefault.cfg");
    // The quotes are part of the match, so only the value kV2 saved is replaced. The file must
    // hold kV2, or the search finds nothing.
    cfg.replace(cfg.find("\"t2\""), 4, "\"tX\"");
    files.put("/hub/userdefault.cfg", cfg);
}

// Both results are ignored because a fault may make either fail; the caller judges by what a
// restart then reads.
void loadAndSave(MemoryFileOps& files, const Settings& v) {
    StoreInMemory store(files);
    store.load();
    store.save(v);
}

// In "ThirdSave" the backup starts with kV1, but reading that is not allowed: kV2 was saved
// completely, so falling back further would lose it. After a hand edit kV2 is gone, and kV1 from
// the backup is the version to keep.
const CrashScenario kScenarios[] = {
    {"FirstSave", [](MemoryFileOps& f) { savesOf(f, {}); }, [](MemoryFileOps& f) { loadAndSave(f, kV1); },
     {kNone, kV1}},
    {"SecondSave", [](MemoryFileOps& f) { savesOf(f, {kV1}); }, [](MemoryFileOps& f) { loadAndSave(f, kV2); },
     {kV1, kV2}},
    {"ThirdSave", [](MemoryFileOps& f) { savesOf(f, {kV1, kV2}); },
     [](MemoryFileOps& f) { loadAndSave(f, kV3); }, {kV2, kV3}},
    {"LoadRestoringTheBackup",
     [](MemoryFileOps& f) {
         savesOf(f, {kV1, kV2});
         handEdit(f);
     },
     [](MemoryFileOps& f) { StoreInMemory(f).load(); }, {kV1}},
    {"SaveAfterARestore",
     [](MemoryFileOps& f) {
         savesOf(f, {kV1, kV2});
         handEdit(f);
         // This load does the restore beforehand, so the action starts from settings without a
         // digest.
         savesOf(f, {});
     },
     [](MemoryFileOps& f) { loadAndSave(f, kV3); }, {kV1, kV3}},
};

struct CrashCase {
    CrashScenario scenario;
    Fault fault;
};

const char* faultName(Fault fault) {
    switch (fault) {
        case Fault::FailOnce: return "FailOnce";
        case Fault::ProcessKill: return "ProcessKill";
        case Fault::PowerLoss: return "PowerLoss";
        case Fault::TornWrites: return "TornWrites";
    }
    // Reached only for a value that no case names.
    return "?";
}

void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.scenario.name << "/" << faultName(c.fault); }

class CrashAtEveryStep : public testing::TestWithParam<CrashCase> {};

TEST_P(CrashAtEveryStep, NeverLosesTheLastGoodSettings) {
    const CrashScenario& scenario = GetParam().scenario;
    int step = 1;
    // The number of steps is not known in advance. If an action took 12, rounds 1 to 12 would meet
    // the fault and round 13 would run through and end the loop.
    for (;; ++step) {
        SCOPED_TRACE("fault at step " + std::to_string(step));
        MemoryFileOps files;
        scenario.before(files);
        // Set after the preparation, so steps are counted from the start of the action.
        files.injectAt(step, GetParam().fault);
        scenario.action(files);
        // Taken before the restart and the later saves, so it speaks of the action alone.
        const bool hit = files.faulted();
        files.restart();

        StoreInMemory after(files);
        // No fault may leave files that cannot be loaded. A failure here ends the whole test, and
        // the trace names the step.
        ASSERT_TRUE(after.load());
        const Settings read = after.read();
        EXPECT_NE(std::find(scenario.allowed.begin(), scenario.allowed.end(), read), scenario.allowed.end())
            << "read {" << read.token << ", " << read.userId << "}";
        // And the store goes on working.
        ASSERT_TRUE(after.save(kV3));
        EXPECT_TRUE(after.store().verifies());
        StoreInMemory again(files);
        again.load();
        EXPECT_EQ(again.read(), kV3);
        if (!hit) break;  // the action ran to its end: every step has been tried
    }
    // Stopping at step 1 would mean that no fault was ever met and nothing was tested.
    EXPECT_GT(step, 1);
}

// Pairs each scenario with each of four faults: 5 * 4 = 20 cases.
std::vector<CrashCase> crashCases() {
    std::vector<CrashCase> cases;
    for (const CrashScenario& scenario : kScenarios) {
        for (Fault fault : {Fault::FailOnce, Fault::ProcessKill, Fault::PowerLoss, Fault::TornWrites}) {
            cases.push_back({scenario, fault});
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Steps, CrashAtEveryStep, testing::ValuesIn(crashCases()),
                         [](const testing::TestParamInfo<CrashCase>& info) {
                             // Joined by an underscore because a slash is not allowed in a test
                             // name.
                             return std::string(info.param.scenario.name) + "_" + faultName(info.param.fault);
                         });

TEST(UserDefaultSave, ReportsAFailedStepAndKeepsThePreviousSave) {
    MemoryFileOps files;
    savesOf(files, {kV1, kV2});
    StoreInMemory store(files);
    store.load();
    files.injectAt(1, Fault::FailOnce);  // the backup's first write
    // The flush must report the failure, not go on without a backup.
    EXPECT_FALSE(store.save(kV3));
    files.restart();
    StoreInMemory after(files);
    after.load();
    // The backup step comes before the settings are replaced, so kV2 is still the current version,
    // neither kV3 nor the older kV1.
    EXPECT_EQ(after.read(), kV2);
}

}  // namespace
