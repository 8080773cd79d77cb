#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/stream/VideoFormat.h"

// The group encipherment every stream producer shares. A stream is a sequence of groups:
// one key-frame unit (the group's key frame enciphered alone from a zero chaining value)
// and one packet chain (the records of all the group's other packets, enciphered as one
// AES-CBC chain from a zero chaining value and released in runs of whole 16-byte blocks).
// The last 1 to 15 bytes of a chain go out zero-filled as the closing run at the next
// group start; when the stream ends they are never released.
//
// The producer supplies its key source (asked at every encipherment, so a changed account
// key takes effect at once: the next run or unit is sealed with it) and its output step, which delivers one run of the chain and
// says whether it was taken. A producer that puts a head of its own before each run (a
// frame payload's) asks for that much room: every run then comes after `runRoom` bytes the
// output may fill, and an output that took the run may move the whole string away, so the
// run reaches its payload without a copy. A producer keeps one object per stream and uses it from its
// stream thread only; the object takes no lock. Producers keep their own member names as
// thin wrappers, with their delivery as the output step:
//
//     m_chain([](std::string& key) { AccountData::getInstance()->refreshCameraKey(key); },
//             [this](const std::string& run) { return sendVideoPackData(run); })
//     bool pushVideoPackData(const std::string& plain) { return m_chain.pushVideoPackData(plain); }
//     void resetIV() { m_chain.resetIV(); }
class VideoGroupCipher {
public:
    // Brings the object's kept key up to date in place (leaving it as it is while the key
    // stays), so sealing under an unchanged key copies and allocates nothing.
    using KeySource = std::function<void(std::string& key)>;
    // A source that can only hand out copies: one allocation per encipherment.
    using KeyCopy = std::function<std::string()>;
    // Delivers one run (a multiple of 16 bytes, never empty), after the room asked for;
    // false when not taken. Only an output that answers true may move from the string.
    using Output = std::function<bool(std::string& cipherRun)>;

    VideoGroupCipher(KeySource key, Output output, size_t runRoom = 0);
    VideoGroupCipher(KeyCopy key, Output output, size_t runRoom = 0);
    ~VideoGroupCipher();
    VideoGroupCipher(const VideoGroupCipher&) = delete;
    VideoGroupCipher& operator=(const VideoGroupCipher&) = delete;

    // Releases the pending chain bytes, zero-filled to one block, through the output
    // (its answer is not used), empties them and zeroes the chaining value and the count.
    void resetIV();

    // Adds plaintext to the chain and releases every whole block pending as one run.
    // False when the output refused the run: those bytes stay pending and the chaining
    // value goes back to where it was, so the next push gives the same cipher text for
    // them. A key that AES refuses gives no run and false; the bytes stay pending until
    // resetIV.
    bool pushVideoPackData(const std::string& plain);
    // The same for a host-order packet's record (head and payload), without an extra copy.
    bool pushPacket(const t_VideoPacket& packet);

    // Starts a group at a host-order key frame: resetIV, then the frame's record
    // enciphered alone from a zero chaining value (empty for a key AES refuses), after
    // which the chain starts again from zero. The caller delivers the unit.
    std::string keyFrameUnit(const t_VideoPacket& packet) { return keyFrameUnit(packet, 0); }
    // The same unit after `room` zero bytes, for the caller's payload head.
    std::string keyFrameUnit(const t_VideoPacket& packet, size_t room);
    // The same unit written into `unit`, which keeps its capacity (a caller handing in the
    // same string each time pays no allocation once it is large enough); false, with `unit`
    // holding only the room, for a key AES refuses.
    bool keyFrameUnit(const t_VideoPacket& packet, size_t room, std::string& unit);

    // Plaintext not yet enciphered: fewer than 16 bytes after a push that returned true.
    std::string_view pending() const { return std::string_view(m_pending).substr(m_room); }
    const std::array<unsigned char, 16>& iv() const { return m_iv; }
    // Chain bytes released since the last resetIV (the closing run not counted).
    uint64_t enciphered() const { return m_enciphered; }

private:
    static constexpr size_t kRefused = static_cast<size_t>(-1);
    bool releaseWholeBlocks();
    // Appends the packet's record to `out`, whose bytes from `from` on are plaintext, and
    // enciphers whole blocks from `from` on, continuing the chain: the payload's middle is
    // read from the packet, never copied first. `fillTail` zero-fills the last part block
    // and enciphers it too; otherwise it stays plain at the end. Gives the bytes enciphered,
    // or kRefused (a key AES refuses: the record is appended, plain).
    size_t encipherRecord(const std::string& key, std::string& out, size_t from, const t_VideoPacket& packet,
                          bool fillTail);
    // Hands the `whole` enciphered bytes after the room to the output; a refusal deciphers
    // them again and puts the chaining value back to `before`.
    bool handOut(const std::string& key, size_t whole, const std::array<unsigned char, 16>& before);
    // Empties the pending bytes down to the room, with capacity for `more` bytes after it.
    void restart(size_t more);
    // The key to seal with now, refreshed from the source.
    const std::string& key();

    KeySource m_key;
    std::string m_keyBytes;  // the source's last key, wiped at the end
    Output m_output;
    size_t m_room;
    std::string m_pending;  // the room, then the plaintext not yet released
    std::array<unsigned char, 16> m_iv{};
    uint64_t m_enciphered = 0;
};
