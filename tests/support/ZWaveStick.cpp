/*
 * Plays a Z-Wave controller stick on the master end of a pseudo-terminal, so a program that opens
 * the device end talks to it as to a serial port. One thread runs the link: run() reads bytes,
 * take() cuts them into frames, acknowledges and records them, and answer() replies from a table
 * of nodes. Tests steer it from other threads by changing the table, the replies or the silence,
 * and by sending frames of their own. m_lock guards the table, settings and records, m_writeLock
 * the port; answer() lets go of m_lock before it writes.
 */
#include "tests/support/ZWaveStick.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace {

// The functions announced in the answer to 0x07: every one that answer() handles, and 0x49, which
// the stick sends itself. A new case there belongs here too. Id n sets bit (n-1)%8 of mask byte
// (n-1)/8: 0x13 is 19, so bit 2 of byte 2.
constexpr uint8_t kFunctions[] = {0x02, 0x05, 0x06, 0x07, 0x13, 0x15, 0x20, 0x41, 0x42, 0x49,
                                  0x4A, 0x4B, 0x53, 0x56, 0x60, 0x61, 0x62};
// A frame longer than this cannot be a Serial API frame: drop it.
constexpr size_t kMaxLength = 255;

// What a plain node answers to the library's interview: manufacturer, versions, its
// basic value, switches, sensor, setpoints, user code, groups, schedule and configuration gets.
}  // namespace

// Each inner vector is one report from the node, its first two bytes being command class and
// command. A payload without both bytes gets no report.
std::vector<std::vector<uint8_t>> ZWaveStick::plainReplies(uint8_t /*node*/, const std::vector<uint8_t>& payload) {
    if (payload.size() < 2) return {};
    uint8_t cc = payload[0], command = payload[1];
    uint8_t arg = payload.size() > 2 ? payload[2] : 0;
    // Class and command make one key: 0x25 and 0x02 give 0x2502.
    switch (cc << 8 | command) {
        case 0x7204: return {{0x72, 0x05, 0x00, 0x86, 0x00, 0x03, 0x00, 0x06}};
        case 0x8611: return {{0x86, 0x12, 0x03, 0x04, 0x05, 0x01, 0x00}};
        case 0x8613: return {{0x86, 0x14, arg, 0x01}};
        case 0x2002: return {{0x20, 0x03, 0x00}};
        case 0x2502: return {{0x25, 0x03, 0x00}};
        case 0x2602: return {{0x26, 0x03, 0xFF}};
        case 0x2702: return {{0x27, 0x03, 0x00}};
        case 0x3104: return {{0x31, 0x05, 0x01, 0x22, 0x00, 0xD7}};  // 21.5 C
        case 0x6304: return {{0x63, 0x05, 0x01}};
        case 0x6302: return {{0x63, 0x03, arg, 0x01, '1', '2', '3', '4'}};
        case 0x8505: return {{0x85, 0x06, 0x01}};
        case 0x8502: return {{0x85, 0x03, arg, 0x05, 0x00}};
        // Setpoint: one type, 21.5 C (precision 1, Celsius, 2 bytes).
        case 0x4304: return {{0x43, 0x05, 0x02}};
        case 0x4302: return {{0x43, 0x03, arg, 0x22, 0x00, 0xD7}};
        case 0x4604: return {{0x46, 0x05, 0x00}};
        case 0x4607: return {{0x46, 0x08, 0x00, 0x7A}};
        case 0x7005: return {{0x70, 0x06, arg, 0x01, 0x00}};
        // An empty list still lets the delivery be confirmed; the node just sends nothing back.
        default: return {};
    }
}

// Throws when no pseudo-terminal can be had. The thread starts last because run() uses the
// descriptors and its answers use the node table and replies set up before it.
ZWaveStick::ZWaveStick(uint32_t homeId, bool raw) : m_homeId(homeId), m_raw(raw) {
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0 ||
        ptsname_r(m_master, name, sizeof name) != 0)
        throw std::runtime_error("no pseudo-terminal");
    m_deviceName = name;
    termios mode{};
    if (tcgetattr(m_master, &mode) == 0) {
        // Raw mode keeps the terminal layer from echoing, translating or line-buffering bytes,
        // which would corrupt binary frames.
        cfmakeraw(&mode);
        tcsetattr(m_master, TCSANOW, &mode);
    }
    m_stopEvent = eventfd(0, EFD_CLOEXEC);
    Node stick;
    stick.id = 1;
    stick.basic = 0x02;  // static controller
    stick.generic = 0x02;
    stick.specific = 0x01;
    // Node 1 is the stick itself: it is the id given in the answer to 0x20 and the one node that
    // 0x42 keeps.
    m_nodes[1] = stick;
    m_replies = plainReplies;
    m_thread = std::thread([this] { run(); });
}

// The thread is joined before the descriptors are closed, since it polls both. This also works
// after unplug(), which leaves a joinable thread and m_master at -1.
ZWaveStick::~ZWaveStick() {
    uint64_t one = 1;
    (void)!::write(m_stopEvent, &one, sizeof one);
    m_thread.join();
    if (m_master >= 0) ::close(m_master);
    ::close(m_stopEvent);
}

// Replaces a node with the same id. The hub is not told; it sees the node when it next asks. Ids
// must lie in 1 to 232 to fit the bitmap of 0x02.
void ZWaveStick::addNode(Node node) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_nodes[node.id] = std::move(node);
}

// The function runs on the stick's thread without m_lock held, and only for nodes in the table. An
// empty function means that no node replies.
void ZWaveStick::setSendDataReplies(
    std::function<std::vector<std::vector<uint8_t>>(uint8_t, const std::vector<uint8_t>&)> replies) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_replies = std::move(replies);
}

// While held, an add or remove round stops after its first status (0x01) and leaves the table
// alone, until the hub sends the stop.
void ZWaveStick::holdLearnMode(bool hold) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_holdLearn = hold;
}

// Everything withholds acknowledgements and answers; a value other than None and Everything
// withholds only the answers. Frames are recorded all the same, and a bad checksum still gets a
// NAK.
void ZWaveStick::silence(Silence what) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_silence = what;
}

std::vector<ZWaveStick::Frame> ZWaveStick::frames() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_frames;
}

int ZWaveStick::count(uint8_t function) const {
    std::lock_guard<std::mutex> guard(m_lock);
    int n = 0;
    for (const Frame& f : m_frames) n += f.function == function;
    return n;
}

// Looks through the whole record, so a frame that came before the call satisfies it at once. To
// wait for a further one, compare count().
bool ZWaveStick::waitFor(uint8_t function, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(m_lock);
    return m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] {
        for (const Frame& f : m_frames)
            if (f.function == function) return true;
        return false;
    });
}

std::vector<uint8_t> ZWaveStick::acks() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_acks;
}

// Filled only in raw mode. After a time-out the result may be shorter than `size`, and it may be
// longer when more has arrived.
std::vector<uint8_t> ZWaveStick::rawBytes(size_t size, int timeoutMs) const {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return m_raw_in.size() >= size; });
    return m_raw_in;
}

// The length byte counts type, function, data and checksum, so data may hold 252 bytes at most.
// The checksum is 0xFF XORed with every byte after the start byte: type 0x01, function 0x13 and
// data {1} give length 4 and checksum 0xE8.
std::vector<uint8_t> ZWaveStick::encode(uint8_t type, uint8_t function, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> frame{kSof, static_cast<uint8_t>(data.size() + 3), type, function};
    frame.insert(frame.end(), data.begin(), data.end());
    uint8_t sum = 0xFF;
    for (size_t i = 1; i < frame.size(); ++i) sum ^= frame[i];
    frame.push_back(sum);
    return frame;
}

void ZWaveStick::sendFrame(uint8_t type, uint8_t function, const std::vector<uint8_t>& data) {
    writeAll(encode(type, function, data));
}

void ZWaveStick::sendRaw(const std::vector<uint8_t>& bytes) { writeAll(bytes); }

// Sends the payload as if the node had spoken unasked: a status byte, node, length, payload. The
// node need not be in the table.
void ZWaveStick::report(uint8_t node, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> r{0x00, node, static_cast<uint8_t>(payload.size())};
    r.insert(r.end(), payload.begin(), payload.end());
    sendFrame(kReq, 0x04, r);
}

// Status 0x20 removes the node, any other stores it. The table changes before the update goes out,
// so a hub that asks back at once gets the new state.
void ZWaveStick::nodeUpdate(uint8_t status, Node node) {
    std::vector<uint8_t> info{node.basic, node.generic, node.specific};
    info.insert(info.end(), node.classes.begin(), node.classes.end());
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (status == 0x20) {
            m_nodes.erase(node.id);
        } else {
            m_nodes[node.id] = node;
        }
    }
    std::vector<uint8_t> update{status, node.id, static_cast<uint8_t>(info.size())};
    update.insert(update.end(), info.begin(), info.end());
    sendFrame(kReq, 0x49, update);
}

// Holding the lock for the whole loop keeps frames from the stick's thread and from test threads
// from mixing. A write may take only part of the bytes, hence the loop; on an error the rest is
// dropped.
void ZWaveStick::writeAll(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> guard(m_writeLock);
    size_t done = 0;
    while (done < bytes.size() && m_master >= 0) {
        ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// The thread must have ended before the master is closed, as it reads from it. Later writes find
// m_master at -1 and do nothing.
void ZWaveStick::unplug() {
    uint64_t one = 1;
    (void)!::write(m_stopEvent, &one, sizeof one);
    m_thread.join();
    std::lock_guard<std::mutex> guard(m_writeLock);
    // Closing the master hangs the device end up: the port reads the end of its input.
    ::close(m_master);
    m_master = -1;
    // An empty thread gives the destructor something to join; joining a thread that is not
    // joinable throws.
    m_thread = std::thread([] {});
}

void ZWaveStick::run() {
    uint8_t buffer[4096];
    pollfd fds[2] = {{m_master, POLLIN, 0}, {m_stopEvent, POLLIN, 0}};
    for (;;) {
        int ready = poll(fds, 2, -1);
        if (ready < 0 && errno == EINTR) continue;
        // The stop event is never read, so it stays signalled, and it wins over bytes still
        // waiting.
        if (ready < 0 || (fds[1].revents & POLLIN)) return;
        // With the device end closed, poll returns at once with POLLHUP, so without the pause this
        // loop would spin.
        if (!(fds[0].revents & POLLIN)) {
            // The port's end is not open (yet, or again): look again shortly.
            if (fds[0].revents & POLLHUP) usleep(2000);
            continue;
        }
        ssize_t n = ::read(m_master, buffer, sizeof buffer);
        // EIO means that nobody has the device end open. It may be opened again, so the thread
        // carries on.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EIO)) {
            if (errno == EIO) usleep(2000);
            continue;
        }
        if (n <= 0) return;
        take(buffer, static_cast<size_t>(n));
    }
}

// Raw mode only stores the bytes: nothing is parsed, acknowledged or answered. Otherwise they join
// m_pending, which needs no lock because only the stick's thread uses it.
void ZWaveStick::take(const uint8_t* bytes, size_t count) {
    if (m_raw) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_raw_in.insert(m_raw_in.end(), bytes, bytes + count);
        m_changed.notify_all();
        return;
    }
    m_pending.insert(m_pending.end(), bytes, bytes + count);
    size_t at = 0;
    while (at < m_pending.size()) {
        uint8_t first = m_pending[at];
        if (first != kSof) {
            if (first == kAck || first == kNak || first == kCan) {
                std::lock_guard<std::mutex> guard(m_lock);
                m_acks.push_back(first);
                m_changed.notify_all();
            }
            ++at;
            continue;
        }
        if (at + 2 > m_pending.size()) break;
        size_t length = m_pending[at + 1];
        // Type, function and checksum alone make 3. With a shorter length only the start byte is
        // skipped, and the search for a frame resumes at the next byte.
        if (length < 3 || length > kMaxLength) {
            ++at;
            continue;
        }
        // A whole frame is length + 2 bytes; an incomplete one stays in m_pending until the next
        // read.
        if (at + 2 + length > m_pending.size()) break;
        uint8_t sum = 0xFF;
        for (size_t i = 1; i < 1 + length; ++i) sum ^= m_pending[at + i];
        if (sum != m_pending[at + 1 + length]) {
            writeAll({kNak});
            at += 2 + length;
            continue;
        }
        Frame frame;
        frame.type = m_pending[at + 2];
        frame.function = m_pending[at + 3];
        // The data lies between function and checksum; with length 3 the range is empty.
        frame.data.assign(m_pending.begin() + static_cast<long>(at + 4),
                          m_pending.begin() + static_cast<long>(at + 1 + length));
        at += 2 + length;
        Silence silence;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            silence = m_silence;
        }
        // The acknowledgement goes out before handle(), so the hub gets it ahead of the answer.
        if (silence != Silence::Everything) writeAll({kAck});
        if (silence == Silence::None) {
            handle(frame);
        } else {
            std::lock_guard<std::mutex> guard(m_lock);
            m_frames.push_back(frame);
            m_changed.notify_all();
        }
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<long>(at));
}

// The frame is recorded before it is answered, so a test that sees the answer also finds the
// frame. The lock is released in between because answer() takes it itself.
void ZWaveStick::handle(const Frame& frame) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_frames.push_back(frame);
    }
    answer(frame);
    m_changed.notify_all();
}

// Each case copies what it needs under m_lock and unlocks before sending, so a write that blocks
// does not hold up the tests' calls.
void ZWaveStick::answer(const Frame& f) {
    if (f.type != kReq) return;
    const std::vector<uint8_t>& d = f.data;
    // Bytes missing from a short request read as 0.
    auto arg = [&](size_t i) -> uint8_t { return i < d.size() ? d[i] : 0; };
    std::unique_lock<std::mutex> guard(m_lock);
    auto nodeInfo = [&](uint8_t id) {
        std::vector<uint8_t> info;
        auto it = m_nodes.find(id);
        if (it == m_nodes.end()) return info;
        const Node& n = it->second;
        info = {n.basic, n.generic, n.specific};
        info.insert(info.end(), n.classes.begin(), n.classes.end());
        return info;
    };
    switch (f.function) {
        case 0x15: {  // version
            std::string text = "Z-Wave 4.05";
            std::vector<uint8_t> r(text.begin(), text.end());
            r.push_back(0);
            r.push_back(0x01);  // static controller library
            guard.unlock();
            sendFrame(kRes, 0x15, r);
            return;
        }
        case 0x20: {  // memory get id: home id, own node id
            std::vector<uint8_t> r{static_cast<uint8_t>(m_homeId >> 24), static_cast<uint8_t>(m_homeId >> 16),
                                   static_cast<uint8_t>(m_homeId >> 8), static_cast<uint8_t>(m_homeId), 1};
            guard.unlock();
            sendFrame(kRes, 0x20, r);
            return;
        }
        case 0x06:  // serial API time-outs: the old ones
            guard.unlock();
            sendFrame(kRes, 0x06, {0x64, 0x0F});
            return;
        case 0x05:  // controller capabilities: real primary, SUC
            guard.unlock();
            sendFrame(kRes, 0x05, {0x18});
            return;
        case 0x07: {  // serial API capabilities with the function mask
            std::vector<uint8_t> r{1, 0, 0x00, 0x86, 0x00, 0x01, 0x00, 0x5A};
            std::vector<uint8_t> mask(32, 0);
            for (uint8_t fn : kFunctions) mask[(fn - 1) / 8] |= static_cast<uint8_t>(1 << ((fn - 1) % 8));
            r.insert(r.end(), mask.begin(), mask.end());
            guard.unlock();
            sendFrame(kRes, 0x07, r);
            return;
        }
        case 0x56:  // SUC node id: the stick itself
            guard.unlock();
            sendFrame(kRes, 0x56, {1});
            return;
        case 0x02: {  // init data: the node bitmap
            std::vector<uint8_t> r{5, 0x08, 29};
            std::vector<uint8_t> bits(29, 0);
            // Node 10 sets bit 1 of byte 1; 29 bytes cover the ids 1 to 232.
            for (const auto& [id, node] : m_nodes) bits[(id - 1) / 8] |= static_cast<uint8_t>(1 << ((id - 1) % 8));
            r.insert(r.end(), bits.begin(), bits.end());
            r.push_back(0x05);
            r.push_back(0x00);
            guard.unlock();
            sendFrame(kRes, 0x02, r);
            return;
        }
        case 0x41: {  // node protocol info
            std::vector<uint8_t> r(6, 0);
            auto it = m_nodes.find(arg(0));
            if (it != m_nodes.end()) r = {0xD3, 0x9C, 0x01, it->second.basic, it->second.generic, it->second.specific};
            guard.unlock();
            sendFrame(kRes, 0x41, r);
            return;
        }
        case 0x60: {  // request node info, answered as an application update
            std::vector<uint8_t> info = nodeInfo(arg(0));
            guard.unlock();
            sendFrame(kRes, 0x60, {1});
            // An unknown node gets the response but no update.
            if (info.empty()) return;
            std::vector<uint8_t> update{0x84, arg(0), static_cast<uint8_t>(info.size())};
            update.insert(update.end(), info.begin(), info.end());
            sendFrame(kReq, 0x49, update);
            return;
        }
        case 0x13: {  // send data: node, length, payload, options, callback id
            uint8_t node = arg(0);
            size_t length = arg(1);
            std::vector<uint8_t> payload;
            for (size_t i = 0; i < length && 2 + i < d.size(); ++i) payload.push_back(d[2 + i]);
            // The callback id follows the payload and one options byte: with length 2 it is d[5].
            // 0 means that no delivery status is wanted.
            uint8_t callback = arg(2 + length + 1);
            bool known = m_nodes.count(node) != 0;
            // A copy, so that the function can run unlocked while a test sets another.
            auto replies = m_replies;
            guard.unlock();
            sendFrame(kRes, 0x13, {1});
            if (callback) sendFrame(kReq, 0x13, {callback, static_cast<uint8_t>(known ? 0x00 : 0x01), 0x00, 0x01});
            if (known && replies) {
                for (const std::vector<uint8_t>& reply : replies(node, payload)) {
                    report(node, reply);
                }
            }
            return;
        }
        case 0x4A:    // add node: ready, found, adding, protocol done; done after the stop
        case 0x4B: {  // remove node: ready, found, removing, done
            // The low four bits are the mode; any mode but 5 starts a round.
            uint8_t mode = arg(0) & 0x0F, callback = arg(1);
            bool add = f.function == 0x4A;
            if (mode == 0x05) {
                // The stop carries no callback of its own: "done" goes to the round's (an add
                // round's end; a finished removal has had its "done").
                uint8_t joined = m_lastJoined, round = m_learnCallback;
                // Clearing both makes a repeated stop go unanswered.
                m_lastJoined = 0;
                m_learnCallback = 0;
                guard.unlock();
                if (round && (add || m_holdLearn)) sendFrame(kReq, f.function, {round, 0x06, joined, 0});
                return;
            }
            // Kept before the hold is looked at, since the stop that ends a held round needs it.
            m_learnCallback = callback;
            if (m_holdLearn) {
                guard.unlock();
                if (callback) sendFrame(kReq, f.function, {callback, 0x01, 0, 0});
                return;
            }
            uint8_t id = 0;
            std::vector<uint8_t> info;
            if (add) {
                // Takes the lowest free id: with nodes 1, 2 and 4 the new one is 3.
                id = 2;
                while (m_nodes.count(id)) ++id;
                Node joined;
                joined.id = id;
                joined.classes = {0x25, 0x72, 0x86};
                m_nodes[id] = joined;
                m_lastJoined = id;
                info = nodeInfo(id);
            } else if (m_nodes.size() > 1) {
                // The map is sorted, so this is the node with the highest id. Its info is read
                // before it is erased. With only the stick left, the round still runs, with id 0
                // and no info.
                id = m_nodes.rbegin()->first;
                info = nodeInfo(id);
                m_nodes.erase(id);
            }
            guard.unlock();
            if (!callback) return;
            sendFrame(kReq, f.function, {callback, 0x01, 0, 0});
            sendFrame(kReq, f.function, {callback, 0x02, 0, 0});
            std::vector<uint8_t> found{callback, 0x03, id, static_cast<uint8_t>(info.size())};
            found.insert(found.end(), info.begin(), info.end());
            sendFrame(kReq, f.function, found);
            // A removal is finished here; an add ends with 0x05 and gets its 0x06 after the stop.
            sendFrame(kReq, f.function, {callback, static_cast<uint8_t>(add ? 0x05 : 0x06), id, 0});
            return;
        }
        case 0x62: {  // is failed node
            guard.unlock();
            sendFrame(kRes, 0x62, {0});
            return;
        }
        case 0x61: {  // remove failed node
            uint8_t node = arg(0), callback = arg(1);
            m_nodes.erase(node);
            guard.unlock();
            sendFrame(kRes, 0x61, {0});
            if (callback) sendFrame(kReq, 0x61, {callback, 0x01});
            return;
        }
        case 0x53: {  // network update
            uint8_t callback = arg(0);
            guard.unlock();
            sendFrame(kRes, 0x53, {1});
            if (callback) sendFrame(kReq, 0x53, {callback, 0x00});
            return;
        }
        case 0x42: {  // set default: only the stick is left
            uint8_t callback = arg(0);
            // erase() gives the next iterator, so the walk goes on past each removed node.
            for (auto it = m_nodes.begin(); it != m_nodes.end();) it = it->first == 1 ? std::next(it) : m_nodes.erase(it);
            guard.unlock();
            if (callback) sendFrame(kReq, 0x42, {callback});
            return;
        }
        default:
            return;  // acknowledged, not answered
    }
}
