// The task's firmware update and firmware CGI pages (one class, split from Task.cpp by topic).
#include "core/firmware/camera/FirmwareUpdate.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "core/account/DeviceShell.h"
#include "core/firmware/camera/CgiRows.h"
#include "core/firmware/camera/FirmwareCheckThread.h"
#include "core/firmware/camera/FirmwareImageCheck.h"
#include "core/firmware/camera/FirmwareImageFile.h"
#include "core/firmware/camera/FirmwareTransfer.h"
#include "core/firmware/camera/Task.h"
#include "core/foundation/Globals.h"
#include "core/foundation/NetWorkData.h"
#include "core/stream/AudioController.h"

namespace fwcmd {

namespace {

// A function-local static is built on first use, so the settings can be used even while other
// static objects are still being set up.
std::mutex& settingsMutex() {
    static std::mutex mutex;
    return mutex;
}
// Hold settingsMutex while using the returned reference.
FirmwareUpdateSettings& sharedSettings() {
    static FirmwareUpdateSettings settings;
    return settings;
}

void beep(int count) { AudioController::getInstance()->playAudioRepeat("beep.aac", count, 3.0f); }

// Holds the busy flag for one exchange and frees it on every way out.
class BusyFlag {
public:
    // The exchange returns the previous value, so of two callers at once only one finds false and
    // takes the flag.
    BusyFlag() : m_taken(!NetWorkData::getInstance()->m_bFirmwareUpdating.exchange(true)) {}
    ~BusyFlag() { release(); }
    // An object that did not get the flag leaves the running update's flag alone. Clearing m_taken
    // makes a second call do nothing, so after an early release the destructor cannot free a flag
    // that another update has taken since.
    void release() {
        if (m_taken) NetWorkData::getInstance()->m_bFirmwareUpdating = false;
        m_taken = false;
    }
    BusyFlag(const BusyFlag&) = delete;
    BusyFlag& operator=(const BusyFlag&) = delete;
    bool taken() const { return m_taken; }

private:
    bool m_taken;
};

// Each receive of the connection waits at most `timeoutMs` (one call, not one per receive).
bool setReceiveTimeout(int fd, int timeoutMs) {
    timeval wait{};
    // 30500 ms becomes 30 seconds and 500000 microseconds.
    wait.tv_sec = timeoutMs / 1000;
    wait.tv_usec = (timeoutMs % 1000) * 1000;
    return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0;
}

// One receive of at most `room` bytes; 0 or less on time-out, error or close.
ssize_t receive(int fd, char* into, size_t room) {
    ssize_t got;
    do {
        got = ::recv(fd, into, room, 0);
    } while (got < 0 && errno == EINTR);
    return got;
}

// MSG_NOSIGNAL makes a closed peer show up as a failed send instead of a SIGPIPE, which by default
// ends the process. A partial send counts as failure too.
bool sendText(int fd, const std::string& text) {
    const ssize_t sent = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    return sent > 0 && static_cast<size_t>(sent) == text.size();
}

// Runs erase, copy and sync in order and stops at the first nonzero status. The erase comes first,
// so a failed copy leaves no earlier image in the partition; the caller must have verified the
// file and cut off its trailer before this.
bool flash(const std::string& imagePath) {
    DeviceShell& shell = DeviceShell::current();
    for (const std::string& command : {std::string(kFlashErase), flashCopyCommand(imagePath), std::string(kFlashSync)}) {
        const int status = shell.status(command);
        if (status != 0) {
            std::cerr << "firmware update: \"" << command << "\" ended with status " << status << std::endl;
            return false;
        }
    }
    return true;
}

}  // namespace

void setFirmwareUpdateSettings(FirmwareUpdateSettings settings) {
    std::lock_guard<std::mutex> guard(settingsMutex());
    sharedSettings() = std::move(settings);
}

// Returns a copy made under the lock, so a later change of the settings does not reach an update
// that has started.
FirmwareUpdateSettings firmwareUpdateSettings() {
    std::lock_guard<std::mutex> guard(settingsMutex());
    return sharedSettings();
}

std::string flashCopyCommand(const std::string& imagePath) {
    std::string quoted = "'";
    // A shell takes everything inside single quotes literally except the quote itself. Each one
    // therefore closes the string, adds an escaped quote and opens it again: a'b ends up as
    // 'a'\''b'.
    for (char c : imagePath) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "/gm/tools/flashcp " + quoted + "' /dev/mtd4";
}

// Runs one whole update on the task's connection: checks that cost nothing first, then the
// transfer to disk with both hashes running alongside, then the verdict, and only after that the
// flash. An early return needs no cleanup code, because the destructors remove the file and free
// the flag.
void task::handleFirmwareUpdate(const std::string& request) {
    if (m_handlers.firmwareUpdate) {
        m_handlers.firmwareUpdate(*this, request);
        return;
    }
    const int fd = connfd.get();
    beep(1);
    // Declared before file, so on an early return the image is unlinked before the flag is freed.
    // In the other order, the next update could create its file under the same name and lose it to
    // this one's unlink.
    BusyFlag busy;
    if (!busy.taken()) {  // another update runs: it is not disturbed, nothing is answered
        std::cerr << "firmware update refused: another update runs" << std::endl;
        return;
    }
    const FirmwareUpdateSettings settings = firmwareUpdateSettings();

    // Must outlive check, which borrows the raw key pointer.
    const ossl::Pkey key = FirmwareImageCheck::loadPublicKey(settings.publicKeyFile);
    if (!key) {
        std::cerr << "firmware update refused: no publisher key (setting publicKeyFile)" << std::endl;
        return;
    }
    const std::optional<FirmwareHeader> header = FirmwareTransfer::parseHeader(request);
    if (!header) {
        std::cerr << "firmware update refused: malformed header" << std::endl;
        return;
    }
    // Bounded before the file is created, so an oversized announcement writes nothing to disk.
    if (header->length < 1 || header->length > settings.partitionBytes) {
        std::cerr << "firmware update refused: image length " << header->length << std::endl;
        return;
    }
    std::unique_ptr<FirmwareImageFile> file =
        FirmwareImageFile::create(std::string(WRITABLEPATH) + settings.imageFolder, settings.imageName);
    if (!file) return;

    FirmwareTransfer transfer(header->length);
    FirmwareImageCheck check(key.get());
    // MD5 and the signature's SHA-256 each on a thread of its own, while the next bytes arrive.
    FirmwareCheckThread digesting([&check](std::string_view bytes) { check.addToDigest(bytes); });
    // The two threads can share check without a lock because addToDigest touches m_md5 alone,
    // while addToSignature uses only m_verify, m_verifyReady, m_total and m_tail.
    FirmwareCheckThread signing([&check](std::string_view bytes) { check.addToSignature(bytes); });
    const auto checking = [&](std::string_view bytes) {
        digesting.add(bytes);
        signing.add(bytes);
    };
    // Image bytes past the length in the first read must be the end mark, as in any receive.
    const std::string_view firstRead = std::string_view(request).substr(header->imageStart);
    // If a 100-byte image and its 11-byte end mark both came in the first read, the first 100
    // bytes are taken here, the state is already Complete and the receive loop is skipped.
    const std::string_view first = firstRead.substr(0, transfer.takeFirst(firstRead).imageBytes);
    if (transfer.state() == FirmwareTransfer::State::Failed || !file->write(first.data(), first.size())) return;
    checking(first);

    std::vector<char> buffer(kReceiveBytes);
    // A zero SO_RCVTIMEO means waiting without limit, so the setting is raised to at least 1 ms.
    if (!setReceiveTimeout(fd, std::max(1, settings.receiveTimeoutMs))) return;
    // The steady clock ignores changes of the system time, which could otherwise shorten or
    // stretch the transfer limit.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settings.transferTimeoutMs);
    while (transfer.state() == FirmwareTransfer::State::Receiving) {
        const ssize_t got = receive(fd, buffer.data(), buffer.size());
        if (got <= 0) {
            std::cerr << "firmware update failed: the connection ended or was silent after "
                      << transfer.received() << " of " << header->length << " bytes" << std::endl;
            return;
        }
        // Looked at only when a receive returns: with the defaults, one begun at 899 s may bring
        // bytes at 925 s, and the transfer is dropped then.
        if (std::chrono::steady_clock::now() > deadline) {
            std::cerr << "firmware update failed: the transfer took longer than " << settings.transferTimeoutMs
                      << " ms" << std::endl;
            return;
        }
        const std::string_view bytes(buffer.data(), static_cast<size_t>(got));
        const FirmwareTransfer::Taken taken = transfer.take(bytes);
        const std::string_view image = bytes.substr(0, taken.imageBytes);
        if (!file->write(image.data(), image.size())) {
            std::cerr << "firmware update failed: cannot write " << file->path() << std::endl;
            return;
        }
        checking(image);
        if (taken.percent >= 0) {
            char line[16];
            std::snprintf(line, sizeof line, "%d\n", taken.percent);
            if (!sendText(fd, line)) return;
        }
    }
    if (transfer.state() != FirmwareTransfer::State::Complete) {
        std::cerr << "firmware update failed: no end mark after the image" << std::endl;
        return;
    }

    beep(1);
    // Sent before the verdict, so 100 tells the client that the bytes arrived, not that the image
    // was accepted.
    if (!sendText(fd, "100\n")) return;
    // Both threads are finished before check.finish, which reads the state they write and ends
    // both hashes.
    digesting.finish();
    signing.finish();
    const FirmwareImageCheck::Verdict verdict = check.finish(header->md5);
    // Both must hold. The expected digest comes from the client's own header, so a match shows an
    // intact transfer but says nothing about the publisher; only the signature does. The flash has
    // not been touched yet, so a refused image leaves it as it was.
    if (!verdict.digestMatches || !verdict.signatureValid) {
        std::cerr << "firmware update refused: " << (verdict.digestMatches ? "signature" : "digest")
                  << " does not match" << std::endl;
        return;
    }
    // The cut must come before the flash, or the trailer would be written too. An image of 1000
    // bytes with a 71-byte signature leaves 1000 - 71 - 2 = 927 bytes.
    if (!file->keepFirst(verdict.payloadBytes) || !flash(file->path())) return;
    pause(settings.flashSettleMs);
    beep(2);
    // Done before the success text, so a client may start the next update as soon as it reads it.
    file.reset();
    busy.release();
    // The result is not needed: the flash is written and there is nothing left to undo.
    sendText(fd, "firmwareRecvSuccess");
}

std::string task::cmdFirmwareRead() {
    // A null CAMERA_VERSION becomes empty text before versionLine gets it.
    const std::string version = cgi::versionLine(CAMERA_VERSION != nullptr ? CAMERA_VERSION : "");
    return chunkForm("var version=" + version + "\n");
}

// Starts no update; it answers with a fixed text, and the transfer itself belongs to
// handleFirmwareUpdate.
std::string task::cmdFirmwareUpdate() { return chunkForm("Success\n"); }

}  // namespace fwcmd
