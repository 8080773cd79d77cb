#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>

#include "app/base/Global.h"
#include "app/camera/CameraList.h"
#include "app/shell/CoreEntry.h"
#include "app/shell/ServiceCenter.h"
#include "core/account/AccountData.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/Globals.h"
#include "core/foundation/JsonText.h"
#include "net/bridge/Discovery.h"
#include "tests/core/account/SignInFixture.h"
#include "tests/net/bridge/FakeNetworkLayer.h"
#include "tests/support/FakeClock.h"

namespace {

using namespace std::chrono_literals;

// Polls every millisecond on the real steady clock, so a fake clock in the test cannot stretch or
// freeze the limit.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) return true;
        std::this_thread::sleep_for(1ms);
    }
    // One last look after the deadline, so a condition that came true during the final sleep still
    // counts.
    return condition();
}

// ---- Core start ----

// The core start with a core thread that only counts and waits to be let go; the start's
// process-wide folders are put back afterwards.
class CoreStart : public ::testing::Test {
protected:
    // The pointers are cleared so that the start finds no folder set and fills them in itself.
    // Their old values are already safe, because the member initialisers below ran when the
    // fixture was constructed, before SetUp.
    void SetUp() override {
        SYSTEM_WRITABLE_PATH = nullptr;
        SYSTEM_SDCARD_PATH = nullptr;
        SYSTEM_CONFIG_PATH = nullptr;
        sqlite3_temp_directory = nullptr;
        setCoreMainForTests([this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            ++coreThreads;
            // One condition variable serves both directions: this wakes a test waiting for the
            // count, and release() wakes the core thread waiting for m_release. The wait gives up
            // m_mutex, so the test can read the count meanwhile.
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return m_release; });
        });
    }
    // The order matters: the core thread uses this fixture's mutex and members, so it is let go
    // and awaited before anything is restored or destroyed. Only one of the three folder pointers
    // is freed, because the start makes them share one allocation. SQLite's temp directory goes
    // through sqlite3_free, since SQLite requires that string to come from its own allocator.
    void TearDown() override {
        release();
        EXPECT_TRUE(eventually([] { return !coreRunning.load(); })) << "the core thread clears the flag as it ends";
        setCoreMainForTests(nullptr);
        free(SYSTEM_WRITABLE_PATH);
        sqlite3_free(sqlite3_temp_directory);
        sqlite3_temp_directory = m_savedTemp;
        SYSTEM_WRITABLE_PATH = m_savedWritable;
        SYSTEM_SDCARD_PATH = m_savedSdcard;
        SYSTEM_CONFIG_PATH = m_savedConfig;
        WRITABLEPATH = m_savedWritablePath;
    }
    // The flag is never set back within a test, so a core thread started after this call passes
    // straight through its wait and ends at once.
    void release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_release = true;
        m_changed.notify_all();
    }
    // Returns false if the count is not reached in ten seconds. A count above the wanted one also
    // passes, so a test that must rule out extra threads checks threads() too.
    bool waitForCoreThreads(int count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [&] { return coreThreads >= count; });
    }

    int threads() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return coreThreads;
    }

    FakeClock clock;
    int coreThreads = 0;  // under m_mutex

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_release = false;
    char* m_savedWritable = SYSTEM_WRITABLE_PATH;
    char* m_savedSdcard = SYSTEM_SDCARD_PATH;
    char* m_savedConfig = SYSTEM_CONFIG_PATH;
    char* m_savedTemp = sqlite3_temp_directory;
    std::string m_savedWritablePath = WRITABLEPATH;
};

TEST_F(CoreStart, TwoStartsMakeOneCoreThreadAndKeepTheFirstFolder) {
    JNA_start_velqon_core_service("/srv/first/hub-files/");
    ASSERT_TRUE(waitForCoreThreads(1));
    EXPECT_TRUE(coreRunning);
    EXPECT_EQ(serviceStartedTime.load(), clock.now().tv_sec);

    // Moves the fake time so that the second start's stamp differs from the first; a stamp left
    // over from the first start would be 42 seconds short.
    clock.advance(42);
    JNA_start_velqon_core_service("/srv/second/hub-files/");
    EXPECT_EQ(serviceStartedTime.load(), clock.now().tv_sec) << "every start opens a new quiet period";
    EXPECT_STREQ(SYSTEM_WRITABLE_PATH, "/srv/first/hub-files/");
    // These two compare pointers, not text: all three globals must refer to the same string, which
    // is what lets TearDown free it once.
    EXPECT_EQ(SYSTEM_SDCARD_PATH, SYSTEM_WRITABLE_PATH);
    EXPECT_EQ(SYSTEM_CONFIG_PATH, SYSTEM_WRITABLE_PATH);
    EXPECT_STREQ(sqlite3_temp_directory, "/srv/first/hub-files/");
    EXPECT_EQ(WRITABLEPATH, "/srv/first/hub-files/");

    release();
    ASSERT_TRUE(eventually([] { return !coreRunning.load(); }));
    EXPECT_EQ(threads(), 1) << "the second start ran while the core did";
}

TEST_F(CoreStart, AStartAfterTheCoreEndedStartsItAgain) {
    // Released in advance, so each core thread here counts itself and ends without further help.
    release();
    JNA_start_velqon_core_service("/srv/first/hub-files/");
    ASSERT_TRUE(waitForCoreThreads(1));
    // The second start must come after the flag is cleared, since a start while the core runs
    // makes no new thread.
    ASSERT_TRUE(eventually([] { return !coreRunning.load(); }));
    JNA_start_velqon_core_service("/srv/other/hub-files/");
    EXPECT_TRUE(waitForCoreThreads(2));
    EXPECT_STREQ(SYSTEM_WRITABLE_PATH, "/srv/first/hub-files/");
}

TEST(CoreHooks, TheCoreAsksTheApplicationForStreamAddresses) {
    const ApplicationHooks hooks = coreApplicationHooks();
    ASSERT_TRUE(hooks.cameraVideoUrl);
    EXPECT_EQ(hooks.cameraVideoUrl(987654), "") << "a camera the registry does not hold has no address";
}

// ---- Message carriers ----

// The process's router and application object over a scratch account with a thread-less link.
class Carriers : public AccountOnDisk {
protected:
    // The link is made with its threads turned off and handed over as a raw pointer; the fixture
    // keeps ownership.
    void SetUp() override {
        AccountOnDisk::SetUp();
        LinuxNetMgr::Options options;
        options.host = "127.0.0.1";
        options.startThreads = false;
        link = std::make_unique<LinuxNetMgr>(std::move(options));
        AccountData::setCloudLink(link.get());
    }
    // The listener goes first because it refers to local variables of the test body. The link is
    // detached before it is destroyed, so the account data never holds a dangling pointer, and the
    // ready flag is cleared because it is global and would carry over into the next test.
    void TearDown() override {
        ServiceCenter::getInstance()->setMessageListener(nullptr);
        AccountData::setCloudLink(nullptr);
        link.reset();
        Global::isServiceReady = false;
        AccountOnDisk::TearDown();
    }
    std::unique_ptr<LinuxNetMgr> link;
};

TEST_F(Carriers, TheReadyHandshakeRunsNestedThroughBothCarriers) {
    std::vector<std::string> toApplication;
    // As the core start wires it: the router's messages reach the application's carrier.
    ServiceCenter::getInstance()->setMessageListener([&](const std::string& message) {
        // Recorded before it is passed on, because passing on READY makes the application send its
        // requests and their answers re-enter this listener before the call returns. Recording
        // afterwards would put CAMERA_LIST and LOGIN_INFO ahead of READY.
        toApplication.push_back(jsonFromString(message)["type"].asString());
        Java_on_service_message_for_service(message.c_str());
    });
    ServiceCenter::getInstance()->ready();
    const std::vector<std::string> handshake{"READY", "CAMERA_LIST", "LOGIN_INFO"};
    EXPECT_EQ(toApplication, handshake);
    toApplication.clear();
    // Cleared so that the check after the next message shows a second handshake and not the flag
    // left by the first.
    Global::isServiceReady = false;
    JNA_send_message_to_service(R"({"type":"IS_READY"})");
    EXPECT_TRUE(Global::isServiceReady) << "the application took READY";
    EXPECT_EQ(toApplication, handshake) << "the application's requests were answered inside the call that carried READY";
}

TEST_F(Carriers, NullTextsAreDropped) {
    int heard = 0;
    // Called before the counting listener is installed, so the handshake's own messages do not add
    // to heard.
    ServiceCenter::getInstance()->ready();
    ServiceCenter::getInstance()->setMessageListener([&](const std::string&) { ++heard; });
    JNA_send_message_to_service(nullptr);
    Java_on_service_message_for_service(nullptr);
    EXPECT_EQ(heard, 0);
}

// ---- Z-Wave start ----

// Counts the controllers the session asks for; it makes none, so every start asks again.
class ZwavePort : public RecordingPort {
public:
    std::shared_ptr<ZWaveController> createZwaveController() override {
        std::lock_guard<std::mutex> lock(mutex);
        ++starts;
        changed.notify_all();
        return nullptr;
    }
    bool waitForStarts(int count) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, 10s, [&] { return starts >= count; });
    }
    int startCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return starts;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    int starts = 0;
};

// A fake clock on which the serial number appears during the Nth one-second sleep
// (0: never).
class SerialAppearsClock : public FakeClock {
public:
    // With 0 the serial number never appears, because the counter is incremented before it is
    // compared and so starts at 1.
    explicit SerialAppearsClock(int onSleep) : m_onSleep(onSleep) {}
    void sleepMicros(uint32_t micros) const override {
        FakeClock::sleepMicros(micros);
        // The count rises only for sleeps of exactly one second; the short-circuit keeps other
        // lengths out. With m_onSleep 5, four such sleeps pass without effect and the fifth sets
        // the serial number before returning to the waiting code.
        if (micros == 1000000 && ++m_secondSleeps == m_onSleep) setCameraSerialNumber(const_cast<char*>(kSerial));
        if (micros == 1000) ++m_shortSleeps;
    }
    int secondSleeps() const { return m_secondSleeps; }
    int shortSleeps() const { return m_shortSleeps; }
    static constexpr const char* kSerial = "VQ-0001";

private:
    const int m_onSleep;
    // Mutable because sleepMicros is const.
    mutable std::atomic<int> m_secondSleeps{0};
    mutable std::atomic<int> m_shortSleeps{0};
};

struct ZwaveWaitCase {
    const char* name;
    bool setBefore;
    int setOnSleep;  // 0: not during the wait
    bool started;
    int secondSleeps;
};

void PrintTo(const ZwaveWaitCase& c, std::ostream* os) { *os << c.name; }

// Takes the parameter through WithParamInterface, since AccountOnDisk already supplies the
// GoogleTest base class and TestWithParam would bring in a second one. The plain TEST_F cases
// below share this fixture but have no parameter, so SetUp and TearDown must not call GetParam().
class ZwaveStartThread : public AccountOnDisk, public ::testing::WithParamInterface<ZwaveWaitCase> {
protected:
    void SetUp() override {
        AccountOnDisk::SetUp();
        // The serial number is process-wide, and an earlier case may have left one set.
        setCameraSerialNumber(nullptr);
        AccountData::getInstance()->setSignInPort(&port);
    }
    void TearDown() override {
        // The port is a member of this fixture, so the account must let go of it before it is
        // destroyed.
        AccountData::getInstance()->setSignInPort(nullptr);
        AccountOnDisk::TearDown();
    }
    ZwavePort port;
};

TEST_P(ZwaveStartThread, WaitsForTheSerialNumber) {
    const ZwaveWaitCase& c = GetParam();
    SerialAppearsClock clock(c.setOnSleep);
    if (c.setBefore) setCameraSerialNumber(const_cast<char*>(SerialAppearsClock::kSerial));
    // Runs the wait on the test's own thread, so the counters are final when it returns.
    runZwaveStart();
    EXPECT_EQ(port.startCount(), c.started ? 1 : 0);
    EXPECT_EQ(clock.secondSleeps(), c.secondSleeps);
    EXPECT_EQ(clock.shortSleeps(), c.started ? 1 : 0) << "1 ms before the controller is made";
}

// The wait ends as soon as the number is there and allows 29 one-second sleeps. A number set
// during the 29th is still seen and starts the controller; without one, the start gives up after
// the same 29 sleeps and asks for nothing.
INSTANTIATE_TEST_SUITE_P(Table, ZwaveStartThread,
                         ::testing::Values(ZwaveWaitCase{"AlreadySet", true, 0, true, 0},
                                           ZwaveWaitCase{"SetDuringTheFifthSleep", false, 5, true, 5},
                                           ZwaveWaitCase{"SetDuringTheLastSleep", false, 29, true, 29},
                                           ZwaveWaitCase{"NeverSet", false, 0, false, 29}),
                         [](const auto& info) { return std::string(info.param.name); });

// The hub opens the stick's port while the core is still starting: the start may come before
// the hub's port is in place, and the controller is then made when it is, once.
TEST_F(ZwaveStartThread, AStartBeforeTheHubsPortWaitsForIt) {
    // Takes away the port that SetUp installed, to create the early start.
    AccountData::getInstance()->setSignInPort(nullptr);
    setCameraSerialNumber(const_cast<char*>(SerialAppearsClock::kSerial));
    SerialAppearsClock clock(0);
    runZwaveStart();
    EXPECT_EQ(port.startCount(), 0);
    AccountData::getInstance()->setSignInPort(&port);
    EXPECT_EQ(port.startCount(), 1);
    // Taking the port away and putting it back shows that the waiting start was used up by the
    // first port: the count stays at 1.
    AccountData::getInstance()->setSignInPort(nullptr);
    AccountData::getInstance()->setSignInPort(&port);
    EXPECT_EQ(port.startCount(), 1) << "a later port change starts nothing";
}

TEST_F(ZwaveStartThread, TheStartThreadMakesTheController) {
    // The detached thread may still be leaving the port's call when the test ends: this
    // port lives on, and the thread sleeps on the real clock.
    static ZwavePort* const lasting = new ZwavePort();
    AccountData::getInstance()->setSignInPort(lasting);
    setCameraSerialNumber(const_cast<char*>(SerialAppearsClock::kSerial));
    JNA_start_zwave();
    // JNA_start_zwave works on another thread, so the request is awaited rather than checked at
    // once.
    EXPECT_TRUE(lasting->waitForStarts(1));
}

// ---- Z-Wave bytes ----

// A serial port of the network layer that the test opens, feeds and closes.
struct TestSerialPort {
    // All members are static because the network layer calls through plain function pointers,
    // which carry no object. The state therefore outlives each test and is reset in SetUp.
    static inline std::mutex mutex;
    static inline bool open = false;
    static inline std::string pending;
    static inline char buffer[256];
    static inline std::string written;

    // Hands out a pointer to the shared buffer, valid until the next read overwrites it. A closed
    // port returns 0 and leaves the out pointer untouched. With 300 bytes pending, one read gives
    // 256 and keeps 44 for the next.
    static int read(void** out) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!open) return 0;
        const size_t count = std::min(pending.size(), sizeof buffer);
        memcpy(buffer, pending.data(), count);
        pending.erase(0, count);
        *out = buffer;
        return static_cast<int>(count);
    }
    // Data written to a closed port is dropped, not queued for a later open.
    static int write(const char* data, int length) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!open) return 0;
        written.append(data, static_cast<size_t>(length));
        return length;
    }
};

class ZwaveBytes : public ::testing::Test {
protected:
    void SetUp() override {
        Discovery::getInstance();  // binds the pointers first
        network = std::make_unique<FakeNetworkLayer>();
        // Set after Discovery has bound its pointers, as a first binding later on would overwrite
        // these two.
        t_ZWaveReadData = &TestSerialPort::read;
        t_ZWaveWriteData = &TestSerialPort::write;
        TestSerialPort::open = false;
        TestSerialPort::pending.clear();
        TestSerialPort::written.clear();
    }
    void TearDown() override { network.reset(); }
    std::unique_ptr<FakeNetworkLayer> network;
};

TEST_F(ZwaveBytes, ReadGivesNothingBeforeTheOpenAndAfterTheClose) {
    char buffer[256];
    // The filler makes a stray copy visible, which a zeroed buffer might hide.
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(Java_zwave_readBytes(buffer), 0);
    EXPECT_EQ(buffer[0], 'x') << "nothing copied";

    TestSerialPort::open = true;
    // The length is given because the third byte is zero; built from the bare literal, the string
    // would stop after two bytes.
    TestSerialPort::pending = std::string("\x01\x03\x00\x15\xe9", 5);
    ASSERT_EQ(Java_zwave_readBytes(buffer), 5);
    EXPECT_EQ(std::string(buffer, 5), std::string("\x01\x03\x00\x15\xe9", 5));

    TestSerialPort::pending = std::string(300, '\x06');
    EXPECT_EQ(Java_zwave_readBytes(buffer), 256) << "at most the buffer's 256 bytes at a time";

    // Closed with 44 of the 300 bytes still pending, so the 0 below comes from the closed port and
    // not from a lack of data.
    TestSerialPort::open = false;
    memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(Java_zwave_readBytes(buffer), 0);
    EXPECT_EQ(buffer[0], 'x');
}

TEST_F(ZwaveBytes, WritesReachTheOpenPortOnly) {
    // Sent while the port is closed, so this byte must be missing from written, which ends up
    // holding just the five bytes sent after the open.
    Java_zwave_writeBytes("\x06", 1);
    TestSerialPort::open = true;
    Java_zwave_writeBytes("\x01\x03\x00\x02\xfe", 5);
    EXPECT_EQ(TestSerialPort::written, std::string("\x01\x03\x00\x02\xfe", 5));
}

// Uses no fixture, so this test installs no serial port of its own.
TEST(ZwaveStandIns, TheNetworkLayerWithoutAPortReadsNothing) {
    char buffer[256] = {};
    EXPECT_EQ(Java_zwave_readBytes(buffer), 0);
}

}  // namespace
