/*
 * Keeps clip notices on disk until the link reports them delivered, so that they outlast a dropped
 * link or a restart. send() writes the file, queues the notice on the link and lists it; pass(),
 * to be called repeatedly, removes delivered notices and sends waiting ones again; the constructor
 * reloads what an earlier run left. A notice without a link is waiting, one with a link is under
 * way. m_lock guards the list and the next number; sendOn() and let() rely on their callers
 * holding it.
 */
#include "core/upload/ClipNotices.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "core/cloudlink/FrameCommands.h"
#include "core/foundation/JsonRead.h"
#include "core/foundation/JsonText.h"
#include "core/foundation/Log.h"
#include "core/upload/ClipSpool.h"

namespace {

// Files kept from an earlier run must still match this, or decode refuses them and the constructor
// deletes them.
const std::string kMagic = "VNOTICE1\n";
const std::string kSuffix = ".notice";
constexpr int32_t kAesFrame = 254;
constexpr uint32_t kToServer = 0xFFFFFFFF;

bool visibleAscii(const std::string& text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

}  // namespace

std::shared_ptr<ClipNotices> ClipNotices::forFolder(const std::string& folder) {
    return ClipSpool::sharedForFolder<ClipNotices>(folder);
}

ClipNotices::ClipNotices(std::string folder) : m_folder(std::move(folder)) {
    namespace fs = std::filesystem;
    for (const std::string& name : ClipSpool::openFolder(m_folder)) {
        // Looks for the suffix anywhere in the name, so a leftover with more characters after it
        // is also examined, and removed below.
        if (name.find(kSuffix) == std::string::npos) continue;  // the spooled clips
        const std::string path = m_folder + "/" + name;
        unsigned long long number = 0;
        char tail[16] = {};
        std::string payload, text;
        // The name must equal the one pathOf builds: "7.notice" parses as number 7 but is refused,
        // because the real name has 16 digits.
        const bool named = std::sscanf(name.c_str(), "%16llu%15s", &number, tail) == 2 && tail == kSuffix &&
                           name == fs::path(pathOf(number)).filename().string();
        if (!named || !ClipSpool::readWhole(path, text) || !decode(text, payload)) {
            log("clip notices: %s %s, dropped", name.c_str(), named ? "does not hold a whole notice" : "half-written");
            std::error_code removeError;
            fs::remove(path, removeError);
            continue;
        }
        m_notices.push_back(Notice{number, std::move(payload), nullptr, 0});
        // New numbers start above the highest one found, so with files 3 and 7 the next is at
        // least 8 and overwrites neither.
        m_next = std::max<uint64_t>(m_next, number + 1);
    }
    std::sort(m_notices.begin(), m_notices.end(), [](const Notice& a, const Notice& b) { return a.number < b.number; });
    if (!m_notices.empty()) log("clip notices: %zu to send again", m_notices.size());
}

std::string ClipNotices::pathOf(uint64_t number) const {
    char name[40];
    std::snprintf(name, sizeof name, "%016" PRIu64 "%s", number, kSuffix.c_str());
    return m_folder + "/" + name;
}

std::string ClipNotices::encode(const std::string& payload) { return kMagic + payload + "\n"; }

bool ClipNotices::decode(const std::string& text, std::string& payload) {
    // The mark is 9 bytes and itself ends in a newline. A file holding just the mark would pass
    // the other two tests, and the body length below would wrap around; the minimum of 10 stops
    // that.
    if (text.size() < kMagic.size() + 1 || text.compare(0, kMagic.size(), kMagic) != 0 || text.back() != '\n')
        return false;
    const std::string body = text.substr(kMagic.size(), text.size() - kMagic.size() - 1);
    const MYJson::Value notice = jsonFromString(body);
    if (!notice.isObject() || !notice.isMember("cameraId") || !visibleAscii(JsonRead::readString(notice, "fileName")))
        return false;
    // Parsing was only a check: the original bytes are handed on, so a notice sent again is the
    // same text.
    payload = body;
    return true;
}

bool ClipNotices::sendOn(LinuxNetMgr* link, Notice& notice) {
    uint64_t ticket = 0;
    if (!link || !link->sendTrackedFrame(FRAME_CMD_STORAGE_CLIP_NOTICE, FRAME_CMD_REQ, notice.payload, kAesFrame,
                                         kToServer, ticket))
        return false;
    // Set only once the link has taken the frame. The ticket has meaning on this link alone, so
    // the two are stored together.
    notice.link = link;
    notice.ticket = ticket;
    return true;
}

bool ClipNotices::send(LinuxNetMgr* link, const std::string& payload) {
    std::lock_guard<std::mutex> guard(m_lock);
    Notice notice{m_next, payload, nullptr, 0};
    const std::string path = pathOf(notice.number);
    // The file comes before the sending, so a crash in between leaves a notice to send again
    // rather than a lost one. If it cannot be written, the notice goes out untracked, and true
    // then means only that the link took it.
    if (!ClipSpool::writeWhole(path, encode(payload))) {
        log("clip notices: not kept (%s), sent once", std::strerror(errno));
        return link && link->sendFrame(FRAME_CMD_STORAGE_CLIP_NOTICE, FRAME_CMD_REQ, payload, kAesFrame, kToServer, true);
    }
    // A refused notice is not kept: its file goes, its number is used again, and false leaves the
    // retry to the caller.
    if (!sendOn(link, notice)) {
        ::unlink(path.c_str());
        return false;
    }
    ++m_next;
    m_notices.push_back(std::move(notice));
    return true;
}

void ClipNotices::let(size_t at) {
    ::unlink(pathOf(m_notices[at].number).c_str());
    // Later notices move down one place, which is why pass() does not advance its index after
    // this.
    m_notices.erase(m_notices.begin() + static_cast<std::ptrdiff_t>(at));
}

void ClipNotices::pass(LinuxNetMgr* link, bool signedIn) {
    std::lock_guard<std::mutex> guard(m_lock);
    for (size_t i = 0; i < m_notices.size();) {
        Notice& notice = m_notices[i];
        // A stored link is only compared, not called, since it may belong to a connection that is
        // gone.
        if (notice.link && notice.link == link) {
            const LinuxNetMgr::Delivery state = link->deliveryOf(notice.ticket);
            if (state == LinuxNetMgr::Delivery::Delivered) {
                let(i);
                continue;
            }
            if (state == LinuxNetMgr::Delivery::Lost) {
                log("clip notices: %016" PRIu64 " not known read when its link dropped, sent again after the sign-in",
                    notice.number);
                // The far end may have read it before the drop, so it can receive the same notice
                // twice.
                notice.link = nullptr;
            }
        } else {
            notice.link = nullptr;  // another link's, or none yet
        }
        ++i;
    }
    // Delivery results are settled even without a sign-in; only the sending waits for it.
    if (!signedIn) return;
    for (Notice& notice : m_notices) {
        // In order: once one is refused (queue full, link gone), the later ones wait too.
        if (!notice.link && !sendOn(link, notice)) break;
    }
}

std::vector<std::string> ClipNotices::pending() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> payloads;
    // Includes notices under way as well as waiting ones, since both stay listed until delivered.
    for (const Notice& notice : m_notices) payloads.push_back(notice.payload);
    return payloads;
}

std::vector<std::string> ClipNotices::fileNames() {
    std::lock_guard<std::mutex> guard(m_lock);
    std::vector<std::string> names;
    for (const Notice& notice : m_notices) names.push_back(std::filesystem::path(pathOf(notice.number)).filename());
    return names;
}
