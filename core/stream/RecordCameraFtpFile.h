#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "core/stream/StreamThread.h"
#include "core/stream/VideoFormat.h"
#include "core/stream/VideoGroupCipher.h"

// The file recorder: converts one media input (a file name or a stream URL) into one
// recording file in the stored form, named by the input's name followed by "1". It reads
// about a minute of the input's video and audio, enciphers the packets in groups under the
// account's camera key, indexes the first key frame of each second, and at the end writes
// the 708-byte stored header block (server key) over the placeholder at the file's start.
// The input is deleted only once the output was completed without a write error; an
// output that failed is deleted, a completed one is kept. Nothing in the hub makes one.
//
// Threads: the owner's thread calls the constructor, init, start, stop and the destructor;
// the worker thread runs the conversion and the writers. The run flag is atomic.
class RecordCameraFtpFile {
public:
    // How the conversion ended.
    enum class Outcome {
        NotStarted,
        Running,
        Completed,      // the output is complete and kept; the input is deleted
        KeyRefused,     // AES refuses the server or camera key: nothing started, input kept
        OutputFailed,   // the output could not be opened: input kept
        InputFailed,    // the input could not be opened or probed, or has no video: input kept, no output
        WriteFailed,    // writing the output failed: the output is deleted, the input kept
    };

    // `input` is what FFmpeg opens; the two values are kept, not used.
    RecordCameraFtpFile(std::string input, uint32_t value, uint64_t value64);
    // Waits for the worker, when one was started.
    ~RecordCameraFtpFile();
    RecordCameraFtpFile(const RecordCameraFtpFile&) = delete;
    RecordCameraFtpFile& operator=(const RecordCameraFtpFile&) = delete;

    // Zeroes the chain. True.
    bool init();
    // Sets the run flag and starts the worker. False, with the input left as it is, while a
    // worker runs or when AES refuses the account's server key or camera key (the final
    // header or the packets could not be enciphered).
    bool start();
    // Clears the run flag without waiting: the blocking read is aborted and the file is
    // completed with what was read.
    void stop();
    bool isRunning() const { return m_thread.isRunning(); }
    // Waits until a started worker has ended.
    void waitForEnd() { m_thread.join(); }
    Outcome outcome() const { return m_outcome.load(); }
    // The output's name: the input's followed by "1".
    std::string outputName() const { return m_strInput + "1"; }

    // The worker's body: the conversion, then the run flag cleared. Nothing without a
    // recorder.
    static void StartRecordThread(RecordCameraFtpFile* recorder);
    // The whole conversion, on the calling thread; the run flag must be set (a clear flag
    // aborts the input at once).
    static void StartRecord2(RecordCameraFtpFile* recorder);

    // ---- Writers (worker, while the output is open) ----

    // Prepares a host-order header (big-endian from then on, empty index) and writes its
    // header block, cut or filled to exactly 708 bytes, unenciphered, as the placeholder.
    // The bytes written; fewer than 708 on a write error.
    long video_write_header(t_VideoHeader* header, const std::string& videoConfig, const std::string& audioConfig);
    // One host-order packet (left big-endian): with `keyFrame` enciphered alone from a zero
    // chaining value (the caller has closed the chain before), else into the chain. The
    // bytes this call wrote.
    long video_write_packet(t_VideoPacket* packet, bool keyFrame);
    // The chain: plaintext added and whole blocks written; the pending rest written
    // zero-filled and the chaining value zeroed; one run written. Bytes written.
    long pushVideoPackData(const std::string& plain);
    long resetIV();
    long sendVideoPackData(const std::string& cipherRun);
    // The header with its host-order index as the stored block over the first 708 bytes,
    // then the output closed. False when the key is refused or a write fails.
    bool video_write_done(t_VideoHeader* header, const std::string& videoConfig, const std::string& audioConfig);

private:
    struct FileClose {
        void operator()(FILE* file) const { fclose(file); }
    };
    using File = std::unique_ptr<FILE, FileClose>;

    bool writeOut(const std::string& bytes);
    void convert();
    void finishFailed(Outcome outcome);

    const uint64_t m_uValue64;
    const std::string m_strInput;
    const uint32_t m_uValue;

    // Worker only.
    VideoGroupCipher m_chain;
    File m_file;
    uint64_t m_written = 0;   // bytes written behind the header block
    bool m_writeFailed = false;
    long m_callBytes = 0;     // bytes the chain wrote during the current call

    std::atomic<Outcome> m_outcome{Outcome::NotStarted};
    StreamThread m_thread;  // last: joined before the members above go
};
