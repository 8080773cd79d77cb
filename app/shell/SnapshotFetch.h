#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A camera's snapshot for the camera services: over HTTP from its snapshot address, or from
// the picture its stream client keeps. Per snapshot address the process learns whether
// HTTP works and turns to the stream client when it keeps failing; every snapshot of an
// added camera also goes to the viewers that asked for snapshots (frame 0x54).
//
// Threads: each camera's snapshot worker and the camera verification threads, at once.
// One lock guards the per-address tables and is never held across a transfer; each
// address's HTTP handle has a lock of its own, held for its transfer, so two callers of
// one address take turns.

// What a caller's mode is and becomes.
constexpr int kSnapshotModeHttp = 0;          // try HTTP first / the JPEG came over HTTP
constexpr int kSnapshotModeStreamClient = 1;  // the stream client first / it had no picture
constexpr int kSnapshotModeFromStream = 10;   // the JPEG was made from the stream client's picture

// Fallbacks (stream-client pictures after failed HTTP fetches) after which an address that
// never gave a JPEG over HTTP goes to the stream client first.
constexpr int kSnapshotFallbacksBeforeStreamFirst = 10;
// Width of every HTTP snapshot re-encoded; the stream client's pictures are made at most
// this many rows high.
constexpr int kSnapshotHttpWidth = 600;
constexpr int kSnapshotStreamMaxHeight = 540;
// The largest HTTP snapshot answer kept: a longer body ends the transfer, a larger declared
// Content-Length refuses it before its body is read. Cameras send a few hundred kilobytes.
constexpr size_t kSnapshotMaxBytes = size_t{8} << 20;

// One snapshot of camera `cameraId` (0: a camera not yet added: longer time-outs, never the
// stream client, nothing learnt, nothing sent). `url`, `user` and `password` are copied;
// with an empty user the handle keeps whatever credentials an earlier call gave it.
// `*buffer` is the caller's (made here when null, freed by the caller or JNA_free); it is
// emptied, then holds the JPEG. `*data` points into it. `*mode` as the constants above;
// `*width` and `*height` get the stream client's picture size when it was asked. Returns the
// JPEG's byte count, 0 when there is no snapshot. Blocks for at most the transfer's time-out
// (2 s, 4 s for camera 0) plus the wait for another caller of the same address.
// The login goes out as Digest only over plain HTTP; a camera asking for Basic there gets
// none (logged once per camera id). Over HTTPS any scheme the camera offers is used.
extern "C" int JNA_get_snapshot_data(int cameraId, const char* url, const char* user, const char* password,
                                     std::vector<char>** buffer, char** data, int* mode, int* width, int* height);
// The same, where `allowBasic` (the camera's owner allowed it) lets Basic go over plain HTTP,
// and `*pictureNumber` gets the number of the stream client's picture the JPEG was made from:
// the same number again means the same JPEG bytes. 0 for an HTTP snapshot or none (null: not
// asked).
int fetchCameraSnapshot(int cameraId, const char* url, const char* user, const char* password, bool allowBasic,
                        std::vector<char>** buffer, char** data, int* mode, int* width, int* height,
                        uint64_t* pictureNumber = nullptr);

// The HTTP transfer's write callback: appends size x count bytes to `buffer` and takes them
// all, unless `buffer` would then pass kSnapshotMaxBytes: it then takes none, which ends the
// transfer as failed.
extern "C" size_t snapShotDataReceiver(char* bytes, size_t size, size_t count, std::vector<char>* buffer);

// Destroys a buffer JNA_get_snapshot_data made; null is ignored.
extern "C" void JNA_free(std::vector<char>* buffer);

// What the process learnt about a snapshot address (tests and diagnostics).
struct SnapshotAddressState {
    bool known = false;      // the address was fetched at least once
    bool httpWorks = false;  // HTTP gave a JPEG for an added camera
    int fallbackCount = 0;
    bool hasHandle = false;  // an HTTP handle was made for it
};
SnapshotAddressState snapshotAddressState(const std::string& url);

// The size a stream-client picture of `width` x `height` is encoded at: its own, or 540 rows
// and the width in proportion (rounded, a half up) when it is higher. Pure.
void streamSnapshotSize(int& width, int& height);

// The payload of a snapshot frame to the viewers: 0x04, the camera id big-endian, the JPEG.
// Pure.
std::string snapshotFramePayload(int cameraId, const std::string& jpeg);
