/*
 * Serves the numbered commands carried in a FRAME_CMD_WEBRTC_SIGNAL request: card checks and
 * formatting, reboots, Wi-Fi setup, recording status and signalling. onWebRtcSignal parses the
 * payload, picks a case by its "command" number and answers the sender with a small JSON body.
 * Short shell checks run on the calling thread, while work that sleeps goes through runStep to an
 * installed runner or to a single worker thread. Reboot and Wi-Fi steps are posted after their
 * answer is sent, but formatting is answered from inside its step, once the result is known.
 */
#include "core/account/HubCommands.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>

#include "core/account/AccountData.h"
#include "core/account/DeviceShell.h"
#include "core/account/SignInPort.h"
#include "core/cloudlink/FrameCommands.h"
#include "core/cloudlink/LinuxNetMgr.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/Log.h"
#include "core/foundation/PelFile.h"
#include "core/foundation/SystemClock.h"
#include "core/foundation/UserDefault.h"

namespace HubCommands {
namespace {

constexpr const char* kSerialNumberCommand = "cat /mnt/mtd/service/DevManager/serial_number";
constexpr const char* kCardDeviceCommand = "ls /dev | grep \"mmcblk0\"";
constexpr const char* kCardMountCommand = "df -h | grep \"/mnt/mmc\"";
constexpr const char* kCardWriteCommand = "echo sd_test > /mnt/mmc/sd_tmp";
constexpr const char* kCardReadCommand = "cat /mnt/mmc/sd_tmp";
// The same path is written out in the write and read commands above, so the three must change
// together.
constexpr const char* kCardTestFile = "/mnt/mmc/sd_tmp";
constexpr const char* kCardUnmountCommand = "/gm/bin/busybox umount -lf /mnt/mmc";
constexpr const char* kCardMkfsCommand = "/gm/bin/busybox mkfs.vfat -F 32 -n Velqon /dev/mmcblk0";
constexpr const char* kDevicesCommand = "mdev -s";
constexpr const char* kCardFsCommand = "mount | grep \"/dev/mmcblk0\"";
// Shorter outputs mean the command found nothing.
constexpr size_t kFoundLength = 3;
// Position of the used-percent column in the board's df line: characters 51 to 53, counted from 0.
// It depends on that tool's column widths.
constexpr size_t kDfUsedOffset = 51;
constexpr size_t kDfUsedWidth = 3;

// The meaning of status depends on the command: 0 reports a match for command 4, while 1 reports a
// card found for command 5.
MYJson::Value answerBody(int32_t command, int32_t status) {
    MYJson::Value body(MYJson::objectValue);
    body["command"] = command;
    body["status"] = status;
    return body;
}

// A result of the send is not looked at: a lost answer is not sent again.
void answer(const NetworkRecData& frame, const MYJson::Value& body) {
    (void)AccountData::cloudLink()->sendFrame(FRAME_CMD_WEBRTC_SIGNAL, FRAME_CMD_RES, jsonToString(body),
                                              FRAME_ENCRYPT_NONE, frame.srcId, true);
}

void sleepOneSecond() { SystemClock::current().sleepMicros(1000000); }

// The device steps' worker: one thread, started with the first step, steps in order.
class StepWorker {
public:
    // Steps still queued are run before the thread ends, so destruction can last as long as they
    // do.
    ~StepWorker() {
        {
            std::lock_guard<std::mutex> guard(m_mutex);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    void post(std::function<void()> step) {
        std::lock_guard<std::mutex> guard(m_mutex);
        // A dropped step is not reported to the caller. For a reboot or Wi-Fi command the answer
        // has already gone out by then; for a format no answer follows.
        if (m_steps.size() >= kMaxPendingSteps) {
            log("device steps: %zu waiting, one more dropped", m_steps.size());
            return;
        }
        m_steps.push_back(std::move(step));
        // Started under the mutex, so two first posts cannot both create a thread. The new thread
        // waits in run until post releases the lock.
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
        m_wake.notify_all();
    }

private:
    void run() {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_steps.empty(); });
            // Woken with an empty queue means m_stop is set; checking the queue rather than the
            // flag is what lets waiting steps finish first.
            if (m_steps.empty()) return;
            std::function<void()> step = std::move(m_steps.front());
            m_steps.pop_front();
            // Unlocked while the step runs, so others, and the step itself, can post meanwhile. A
            // step must not throw: an exception leaving this thread ends the process.
            lock.unlock();
            step();
            lock.lock();
        }
    }
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void()>> m_steps;
    std::thread m_thread;
    bool m_stop = false;
};

std::mutex& runnerMutex() {
    static std::mutex mutex;
    return mutex;
}

StepRunner& installedRunner() {
    static StepRunner runner;
    return runner;
}

// The runner is copied under the mutex and called outside it, so it may itself call setStepRunner.
// The worker is created only when a step first arrives with no runner installed.
void runStep(std::function<void()> step) {
    StepRunner runner;
    {
        std::lock_guard<std::mutex> guard(runnerMutex());
        runner = installedRunner();
    }
    if (runner) {
        runner(std::move(step));
        return;
    }
    static StepWorker worker;
    worker.post(std::move(step));
}

bool found(const std::string& output) { return output.size() >= kFoundLength; }

// 0 when the serial number contains "V83", otherwise 1, which is also the result for a missing
// file or the desktop shell's empty output.
int32_t serialNumberStatus(DeviceShell& shell) {
    const std::string serial = shell.output(kSerialNumberCommand);
    log("**%s**", serial.c_str());
    return serial.find("V83") != std::string::npos ? 0 : 1;
}

int32_t cardPresenceStatus(DeviceShell& shell) {
    if (!found(shell.output(kCardDeviceCommand))) {
        log("**SD card couldn't detected!");
        return 0;
    }
    log("**SD card detected!");
    return 1;
}

// Status 2 means no card device, 0 a device that is not mounted or gave nothing back from the test
// file, and 1 a card that was written and read. Only status 1 carries the df output as "message".
MYJson::Value cardTestAnswer(DeviceShell& shell) {
    const std::string mounted = shell.output(kCardMountCommand);
    if (!found(mounted)) {
        if (!found(shell.output(kCardDeviceCommand))) {
            log("**SD card couldn't detected!");
            return answerBody(6, 2);
        }
        return answerBody(6, 0);
    }
    (void)shell.output(kCardWriteCommand);
    if (!found(shell.output(kCardReadCommand))) return answerBody(6, 0);
    // Leaves no test file behind on the user's card once the read has worked.
    shell.removeFile(kCardTestFile);
    log("**SD card size: xxM, used xx%%");
    MYJson::Value body = answerBody(6, 1);
    body["message"] = mounted;
    return body;
}

// Returns 1 only when the card shows up as vfat, is mounted and has 0 percent used; otherwise 0.
// The sleeps alone take two to three seconds, which is why it runs as a step.
int32_t cardFormatStatus(AccountData& account, DeviceShell& shell) {
    // Raised before the unmount and lowered only after the new card has passed each check.
    Pel::SD_umount_flag(1);
    (void)shell.output(kCardUnmountCommand);
    (void)shell.output(kCardMkfsCommand);
    sleepOneSecond();
    (void)shell.output(kDevicesCommand);
    sleepOneSecond();
    for (int retries = 0;; ++retries) {
        const size_t vfat = shell.output(kCardFsCommand).find("vfat");
        // A match at position 0 does not count: the word must follow other text in the mount
        // output.
        if (vfat != std::string::npos && vfat > 0) break;
        // Two looks in all: a first miss rescans the devices and waits a second, a second miss
        // gives up.
        if (retries >= 1) return 0;
        log("**format1111111");
        (void)shell.output(kDevicesCommand);
        sleepOneSecond();
    }
    const std::string mounted = shell.output(kCardMountCommand);
    if (!found(mounted)) return 0;
    // A line too short for the used column cannot show an empty card.
    const std::optional<int> used = dfUsedPercent(mounted);
    if (!used || *used > 0) return 0;
    Pel::SD_umount_flag(0);
    // The storage thread measures the new card on its next pass.
    account.setIsInitStorage(false);
    return 1;
}

// Status is 1 either way; "exist" tells whether there is storage space, and "firstFileStartTime"
// is present only when it is true.
MYJson::Value recordingStatus(AccountData& account) {
    MYJson::Value body = answerBody(10, 1);
    const bool exist = account.signInPort().isHaveStorageSpace();
    if (exist) body["firstFileStartTime"] = MYJson::UInt{account.getFirstFileStartTime()};
    body["exist"] = exist;
    return body;
}

// Only integer numbers select a row; text, booleans and fractions serve none.
int32_t subCommandOf(const MYJson::Value& request) {
    const MYJson::Value& command = JsonRead::member(request, "command");
    return command.isInt() ? command.asInt() : 0;
}

}  // namespace

void setStepRunner(StepRunner runner) {
    std::lock_guard<std::mutex> guard(runnerMutex());
    installedRunner() = std::move(runner);
}

// " 7%" gives 7, "12%" gives 12 and "100" gives 100. A column without digits gives 0, and a line
// under 54 characters gives nullopt. Three characters cannot overflow the int.
std::optional<int> dfUsedPercent(const std::string& dfLine) {
    if (dfLine.size() < kDfUsedOffset + kDfUsedWidth) return std::nullopt;
    const std::string column = dfLine.substr(kDfUsedOffset, kDfUsedWidth);
    size_t i = 0;
    while (i < column.size() && (column[i] == ' ' || (column[i] >= '\t' && column[i] <= '\r'))) ++i;
    int sign = 1;
    if (i < column.size() && (column[i] == '+' || column[i] == '-')) sign = column[i++] == '-' ? -1 : 1;
    int value = 0;
    for (; i < column.size() && column[i] >= '0' && column[i] <= '9'; ++i) value = value * 10 + (column[i] - '0');
    return sign * value;
}

// Steps keep a reference to the account, so it must outlive those still waiting. They fetch
// DeviceShell::current() again when they run rather than keep the shell seen here.
void onWebRtcSignal(AccountData& account, const NetworkRecData& frame) {
    const MYJson::Value request = jsonFromString(frame.payload);
    DeviceShell& shell = DeviceShell::current();
    switch (subCommandOf(request)) {
    case 13:
        account.signInPort().onWebRTCEvent(frame.payload, frame.srcId);
        answer(frame, answerBody(13, 1));
        return;
    case 11:
        log("server sent: rebootNoSound");
        UserDefault::getInstance()->setBoolForKey("rebootNoSound", true);
        answer(frame, answerBody(3, 1));
        runStep([] {
            sleepOneSecond();
            DeviceShell::current().run("reboot");
        });
        return;
    case 1:
        // With either field missing, nothing is changed and the request gets the command 0 answer
        // at the end.
        if (!JsonRead::hasMember(request, "wifissid") || !JsonRead::hasMember(request, "wifipassword")) break;
        account.setIsWifiSetting(true);
        answer(frame, answerBody(1, 1));
        runStep([&account, ssid = JsonRead::readString(request, "wifissid"),
                 password = JsonRead::readString(request, "wifipassword")] {
            sleepOneSecond();
            account.settingWifiSSID(ssid, password);
        });
        return;
    case 2:
    case 12:
        return;
    case 3:
        // Answered before the step is posted, and the step waits a second, because nothing can be
        // sent once the board goes down.
        answer(frame, answerBody(3, 1));
        runStep([] {
            sleepOneSecond();
            DeviceShell::current().run("reboot");
        });
        return;
    case 4: answer(frame, answerBody(4, serialNumberStatus(shell))); return;
    case 5: answer(frame, answerBody(5, cardPresenceStatus(shell))); return;
    // Commands 4 to 6 run their shell commands right here, so the caller waits for them, up to the
    // shell's time-out for each.
    case 6: answer(frame, cardTestAnswer(shell)); return;
    case 7:
        // The frame is captured by value because the step answers to its srcId after this call has
        // returned.
        runStep([&account, frame] { answer(frame, answerBody(7, cardFormatStatus(account, DeviceShell::current()))); });
        return;
    case 8:
        answer(frame, answerBody(8, 1));
        account.softReboot();
        return;
    case 9:
        answer(frame, answerBody(9, 1));
        // Set before softReboot, the only difference from command 8 apart from the number
        // answered.
        account.setBeepOnce(true);
        account.softReboot();
        return;
    case 10: answer(frame, recordingStatus(account)); return;
    default: break;
    }
    // Reached by unknown numbers, a "command" that is not an integer and a Wi-Fi request lacking a
    // field. Commands 2 and 12 return earlier and get no answer.
    answer(frame, answerBody(0, 1));
}

}  // namespace HubCommands
