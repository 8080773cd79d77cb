#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/stream/CameraClient.h"
#include "core/stream/CameraRing.h"

// The in-memory buffer of the hub camera's encoded frames: six reader slots, each a
// CameraClient. Slot 0 is the motion buffer, slot 1 the remote reader (cloud recording
// uplink), slots 2-5 local readers. A feed copies a frame once into the shared ring and
// queues it for every attached client that takes it; each reader copies its own records out
// at its own pace. A reader so far behind that the ring comes round to its oldest record is
// emptied and waits for the next key frame, as a reader whose own room runs out does.
//
// A process-wide singleton; every call is safe from any thread. The server lock (slot table,
// user ids, every feed) is always taken before a client's lock, never after.
class CameraServer {
public:
    static constexpr int kSlots = 6;
    static constexpr int kMotionSlot = 0;
    static constexpr int kRemoteSlot = 1;

    // The remote reader's bitrate cap in kbit/s for the congestion control; the pipeline sets
    // it to its configured bitrate when it starts. The other three are kept and read by nothing.
    static std::atomic<int> _localBitrate;
    static std::atomic<int> _remoteBitrate;
    static std::atomic<int> _localCurBitrate;
    static std::atomic<int> _remoteCurBitrate;

    // The buffer, made by the first call (every caller passes 0 and 0x200000); later calls
    // return it and ignore their arguments. Never null.
    static CameraServer* getInstance(int localBitrate, int remoteBitrate);
    // Deletes the buffer and its clients; the next getInstance makes a new one. No other call
    // on the buffer may run or follow with the old pointer.
    static void Destory();

    // Create slot 0 / slot 1 (main stream) when empty; return the slot.
    int motionBufferStart();
    int remoteServerConnect();
    // Creates a client in the first empty slot of 3-5; its index, -1 when none is empty.
    int localConnect(bool mainStream);

    // Attach a reader to slot 0 / slot 1: its new user id, -1 when the slot is empty. A reader
    // attached before loses the slot.
    int startRemote0GetData();
    int startRemoteGetData();
    void endRemote0GetData();
    void endRemoteGetData();
    // Attaches a local reader to slots 2-5 (a free or new client first; when all four are
    // busy slot 5 is taken over). Returns the user id and writes the slot through `slot`.
    int startGetData(int* slot);
    // Detaches the reader when `userId` is the slot's current one: slots 0-2 stay (emptied),
    // slots 3-5 are deleted. A stale id changes nothing.
    void endGetData(int slot, int userId);

    // CameraClient::getData of the slot; -1 when the slot is empty. `data` holds `capacity`
    // bytes. The read runs under the client lock only, so feeds are held up by it only while
    // they pass that client.
    int getData(int slot, int userId, PacketHeader* header, uint8_t* data, size_t capacity);
    // The slot's header block into `buffer` of `capacity` bytes: its length, 0 while the
    // parameter sets are missing or when it does not fit, -1 for an empty slot.
    int getPacketHead(int slot, int userId, uint8_t* buffer, size_t capacity);
    // 00 00 00 01 SPS 00 00 00 01 PPS; its length, 0 when missing, empty slot or no room.
    int getVideoExtraData(int slot, int userId, uint8_t* buffer, size_t capacity);
    std::string getVideoSPS(int slot, int userId);
    std::string getVideoPPS(int slot, int userId);
    // Always the two bytes 0D 88.
    static std::string getAudioExtra(int slot, int userId);
    // The AudioSpecificConfig of the last ADTS-framed audio fed (adts_audio_specific_config);
    // empty while none came (raw AAC names no format).
    std::string getFedAudioConfig();

    // Deletes the slot's client without a user-id check.
    void disconnect(int slot);
    // Restarts the slot's time base and empties its queue.
    void resetTime(int slot);
    // Detaches the clients of slots 1 and 3 and deletes the others.
    void restartAll();
    // Whether the slot holds a client.
    bool hasReader(int slot);

    // The producer's feeds; nothing is reported back. videoFeed2 takes Annex B access units
    // for the clients whose main-stream flag equals `mainStream`; videoFeed single NAL units
    // and audioFeed encoded audio frames for every client. The key-frame flag is ignored.
    void videoFeed2(const uint8_t* data, unsigned long length, bool keyFrame, bool mainStream);
    void videoFeed(const uint8_t* data, unsigned long length, bool keyFrame, bool mainStream);
    void audioFeed(const uint8_t* data, unsigned long length);

    ~CameraServer();
    CameraServer(const CameraServer&) = delete;
    CameraServer& operator=(const CameraServer&) = delete;

private:
    CameraServer();
    static bool validSlot(int slot) { return slot >= 0 && slot < kSlots; }
    // The slot's client, kept alive for the caller past a delete by another thread.
    std::shared_ptr<CameraClient> client(int slot);
    int createAt(int slot, bool mainStream);
    int attach(int slot);
    // Empties the client and takes it out of its slot. The caller holds m_lock.
    void drop(int slot);
    // The three steps of a feed (see CameraClient), for every client or, when `stream` is
    // set, for those whose main-stream flag equals it. The caller holds m_lock.
    void store(CameraClient::Feed feed, const uint8_t* data, unsigned long length, std::optional<bool> stream);

    std::mutex m_lock;  // the slot table, the user ids and the ring's writer
    CameraRing m_ring{kCameraSharedRingBytes};
    std::array<std::shared_ptr<CameraClient>, kSlots> m_clients;
    std::string m_fedAudioConfig;
    int m_nextUserId = 1;
};
