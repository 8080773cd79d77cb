#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A simulated Z-Wave USB stick speaking the Serial API on a pseudo-terminal: the code under
// test opens deviceName() as the stick's port.
//
// Frames: SOF 0x01, length (type to checksum), type (0x00 REQ, 0x01 RES), function, data,
// checksum (0xFF XOR length..data). A good frame is answered with ACK 0x06, a bad checksum
// with NAK 0x15; a frame cut short by a new SOF is dropped. Every frame received is recorded.
// The start-up set (0x15, 0x20, 0x05, 0x07, 0x56, 0x02, 0x41) is answered from the home id and
// the nodes; 0x13 gets its response and callback (and `sendDataReplies` may add node reports
// as 0x04; a node answers every get the library asks while interviewing the nodes of the
// tests, so no query waits for its time-out); 0x06 is answered; 0x60 is answered with 0x49; 0x4A, 0x4B, 0x62, 0x61, 0x53 and 0x42 play their flows (a removal ends
// itself with "done", an add round after the stop).
// In raw mode nothing is parsed: the bytes received are kept and sendRaw writes bytes as they
// are.
class ZWaveStick {
public:
    struct Node {
        uint8_t id = 0;
        uint8_t basic = 0x04;    // routing slave
        uint8_t generic = 0x10;  // binary switch
        uint8_t specific = 0x01;
        std::vector<uint8_t> classes;  // command classes offered in its node info
    };
    struct Frame {
        uint8_t type = 0;
        uint8_t function = 0;
        std::vector<uint8_t> data;
    };
    static constexpr uint8_t kSof = 0x01, kAck = 0x06, kNak = 0x15, kCan = 0x18;
    static constexpr uint8_t kReq = 0x00, kRes = 0x01;

    explicit ZWaveStick(uint32_t homeId = 0xC0FFEE01, bool raw = false);
    ~ZWaveStick();
    ZWaveStick(const ZWaveStick&) = delete;
    ZWaveStick& operator=(const ZWaveStick&) = delete;

    const std::string& deviceName() const { return m_deviceName; }
    uint32_t homeId() const { return m_homeId; }
    // Before the library starts; node 1 is the stick itself.
    void addNode(Node node);
    // Node reports answering a SEND_DATA to `node` with `payload` (command class first). By
    // default a node answers the manufacturer, version and binary-switch gets.
    void setSendDataReplies(
        std::function<std::vector<std::vector<uint8_t>>(uint8_t node, const std::vector<uint8_t>& payload)> replies);

    // What a plain node answers (the default of setSendDataReplies).
    static std::vector<std::vector<uint8_t>> plainReplies(uint8_t node, const std::vector<uint8_t>& payload);
    // While held, an add or remove (0x4A, 0x4B) stops at "ready", as when no device presses
    // its button; the stop still ends it.
    void holdLearnMode(bool hold);

    // What the stick leaves out for the library's good frames, which it still records: None
    // (it answers as usual), Everything (no ACK, no answer: a frame lost on the way), Answers
    // (the ACK only: the library waits for the response).
    enum class Silence { None, Everything, Answers };
    void silence(Silence what);

    // The frames received so far, and how many carried `function`.
    std::vector<Frame> frames() const;
    int count(uint8_t function) const;
    // Waits up to `timeoutMs` for a frame of `function`; true when one came.
    bool waitFor(uint8_t function, int timeoutMs) const;
    // The acknowledgements received (ACK, NAK, CAN).
    std::vector<uint8_t> acks() const;

    // A whole frame with its checksum.
    static std::vector<uint8_t> encode(uint8_t type, uint8_t function, const std::vector<uint8_t>& data);
    void sendFrame(uint8_t type, uint8_t function, const std::vector<uint8_t>& data);
    // A node's report (command class first) arriving unasked, as the stick hands it on.
    void report(uint8_t node, const std::vector<uint8_t>& payload);
    // The controller's news of a node: 0x40 a node joined, 0x20 a node left, 0x84 its node
    // info (the node's own info is taken from addNode's record, which a join adds).
    void nodeUpdate(uint8_t status, Node node);
    void sendRaw(const std::vector<uint8_t>& bytes);
    // Raw mode: the bytes received so far; waits until `size` of them came or `timeoutMs` ran.
    std::vector<uint8_t> rawBytes(size_t size, int timeoutMs) const;
    // Ends the stick's side: the port's reads end as with a pulled stick.
    void unplug();

private:
    void run();
    void take(const uint8_t* bytes, size_t count);
    void handle(const Frame& frame);
    void answer(const Frame& frame);
    void writeAll(const std::vector<uint8_t>& bytes);

    uint32_t m_homeId;
    bool m_raw;
    int m_master = -1;
    int m_stopEvent = -1;
    std::string m_deviceName;
    std::map<uint8_t, Node> m_nodes;
    std::function<std::vector<std::vector<uint8_t>>(uint8_t, const std::vector<uint8_t>&)> m_replies;
    std::vector<uint8_t> m_pending;  // reader thread only
    bool m_holdLearn = false;        // under m_lock
    Silence m_silence = Silence::None;  // under m_lock
    uint8_t m_lastJoined = 0;        // the add round's node, under m_lock
    uint8_t m_learnCallback = 0;     // the add or remove round's callback id, under m_lock
    mutable std::mutex m_lock;
    mutable std::condition_variable m_changed;
    std::vector<Frame> m_frames;  // under m_lock
    std::vector<uint8_t> m_acks;  // under m_lock
    std::vector<uint8_t> m_raw_in;  // under m_lock
    std::mutex m_writeLock;
    std::thread m_thread;
};
