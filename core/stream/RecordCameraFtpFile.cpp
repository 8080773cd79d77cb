/*
 * Turns one input into a stored recording on a worker thread. convert() opens the output, writes a
 * placeholder header, then turns each demuxed packet into a record and passes it to m_chain, whose
 * enciphered runs come back through sendVideoPackData() and writeOut() to the file. m_written
 * counts those bytes and supplies the index offsets, so the chain has to be flushed before an
 * offset is taken. A write error sticks in m_writeFailed and ends the loop. The real header goes
 * over the placeholder last, and only after that is the input removed.
 */
#include "core/stream/RecordCameraFtpFile.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/account/AccountData.h"
#include "core/foundation/Log.h"
#include "core/foundation/SystemClock.h"
#include "core/security/AesCipher.h"
#include "core/stream/InputStreams.h"
#include "core/stream/RtspSource.h"
#include "core/stream/StoredHeader.h"

namespace {
// The recording ends at the first video key frame past this second.
constexpr uint32_t kLastSecond = 59;
// Motion JPEG inputs carry no usable stream time: their rate is measured once more than
// this many whole seconds of wall time passed.
constexpr int64_t kShortestRateSeconds = 5;
// Five seconds, in microseconds.
constexpr int64_t kSocketTimeoutUs = 5000000;

int64_t nowMicros() {
    const timeval now = SystemClock::current().now();
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

// Whether AES takes the key (the cipher gives nothing for one it refuses).
bool keyAccepted(const std::string& key) {
    std::array<unsigned char, kAesBlockBytes> iv{};
    // The plaintext is one whole block, so an empty result can only come from the cipher and not
    // from empty input.
    return !EncodeCBCAES(key, std::string(kAesBlockBytes, '\0'), iv.data()).empty();
}

}  // namespace

RecordCameraFtpFile::RecordCameraFtpFile(std::string input, uint32_t value, uint64_t value64)
    : m_uValue64(value64),
      m_strInput(std::move(input)),
      m_uValue(value),
      m_chain([](std::string& key) { AccountData::getInstance()->refreshCameraKey(key); },
              [this](const std::string& run) {
                  // Runs the chain emits during a call are added up here, which is how the writers
                  // below can return the bytes of their own call.
                  const long written = sendVideoPackData(run);
                  m_callBytes += written;
                  return written > 0;
              }) {}

// Joins without clearing the run flag, so a conversion under way is waited for; call stop() first
// to cut it short.
RecordCameraFtpFile::~RecordCameraFtpFile() { m_thread.join(); }

bool RecordCameraFtpFile::init() {
    m_chain.resetIV();
    return true;
}

bool RecordCameraFtpFile::start() {
    if (isRunning()) return false;
    AccountData* account = AccountData::getInstance();
    // Both keys are tried before any work: the camera key enciphers the packets, the server key
    // the final header.
    if (!keyAccepted(account->getServerKey()) || !keyAccepted(account->getCameraKey())) {
        log("RecordCameraFtpFile: a key AES refuses, %s kept", urlWithoutUserInfo(m_strInput).c_str());
        m_outcome = Outcome::KeyRefused;
        return false;
    }
    // Set before the worker starts, so Running can't overwrite an outcome the worker has already
    // stored.
    m_outcome = Outcome::Running;
    m_thread.start([this] { StartRecordThread(this); });
    return true;
}

void RecordCameraFtpFile::stop() { m_thread.stop(); }

void RecordCameraFtpFile::StartRecordThread(RecordCameraFtpFile* recorder) {
    if (!recorder) return;
    StartRecord2(recorder);
    // Clears the run flag after the outcome is stored, so that start() is possible again.
    recorder->stop();
}

void RecordCameraFtpFile::StartRecord2(RecordCameraFtpFile* recorder) {
    if (recorder) recorder->convert();
}

void RecordCameraFtpFile::finishFailed(Outcome outcome) {
    // The file is closed before it is removed, and the outcome is stored last, when the output is
    // already gone.
    m_file.reset();
    std::remove(outputName().c_str());
    m_outcome = outcome;
}

void RecordCameraFtpFile::convert() {
    RtspSource::initLibrary();
    m_written = 0;
    m_writeFailed = false;
    m_chain.resetIV();
    const std::string output = outputName();
    const std::string shownInput = urlWithoutUserInfo(m_strInput);
    log("out_filename%s", urlWithoutUserInfo(output).c_str());
    // An existing file of this name is emptied. From here on a failure must go through
    // finishFailed(), or a partial output would stay behind.
    m_file.reset(fopen(output.c_str(), "wb+"));
    if (!m_file) {
        m_outcome = Outcome::OutputFailed;
        return;
    }

    RtspSource source([this] { return isRunning(); });
    RtspSource::Options options;
    options.socketTimeoutUs = kSocketTimeoutUs;
    options.transports = {""};
    options.extra = {{"probesize", "38000"}};
    if (source.open(m_strInput, options) != 0) {
        fprintf(stderr, "Could not open input url '%s'\n", shownInput.c_str());
        finishFailed(Outcome::InputFailed);
        return;
    }
    if (source.findStreamInfo() < 0) {
        fprintf(stderr, "Failed to retrieve input stream information\n");
        finishFailed(Outcome::InputFailed);
        return;
    }
    av_dump_format(source.context(), 0, shownInput.c_str(), 0);
    const InputStreams streams = InputStreams::of(source.context());
    if (!streams.hasVideo() || !streams.configsFit()) {
        log("Failed to retrieve input video stream");
        finishFailed(Outcome::InputFailed);
        return;
    }
    ADTSContext adts;
    if (streams.isAac()) adts = adts_parse_header(streams.audioConfig);
    t_VideoHeader header = streams.header;
    // Reserves the header's place; the final block can be written only when the index is known.
    if (video_write_header(&header, streams.videoConfig, streams.audioConfig) !=
        static_cast<long>(kHeaderBlockBytes)) {
        finishFailed(Outcome::WriteFailed);
        return;
    }

    const bool motionJpeg = streams.isMotionJpeg();
    const int64_t loopStartUs = nowMicros();
    DemuxPacket holder;
    AVPacket* packet = holder.packet;
    std::string aac;
    uint32_t counted = 0;
    StreamClock clock;
    uint32_t firstTime = 0;
    int64_t firstWallUs = 0;
    uint32_t elapsedMs = 0;
    while (packet && !m_writeFailed) {
        const int rc = source.read(packet);
        // No packet is ready yet, which is not the end of the input, so the read is tried again.
        if (rc == AVERROR(EAGAIN)) {
            av_packet_unref(packet);
            continue;
        }
        // The end of the input, a read error and an aborted read all leave the loop here, and the
        // file is then completed with what was read.
        if (rc < 0) break;
        t_VideoPacket record;
        const InputStreams::Kind kind = streams.record(*packet, adts, aac, record, clock, StreamClock::monotonicMs());
        if (kind == InputStreams::Kind::Dropped) {
            av_packet_unref(packet);
            continue;
        }
        const int64_t wallUs = nowMicros();
        // Only kept records count, so the first one that wasn't dropped sets the zero point for
        // both clocks.
        if (counted++ == 0) {
            firstTime = record.time;
            firstWallUs = wallUs;
        }
        // A stream time at or before the first one leaves elapsedMs as it was, so the unsigned
        // subtraction can't wrap.
        if (motionJpeg)
            elapsedMs = static_cast<uint32_t>((wallUs - firstWallUs) / 1000);
        else if (record.time > firstTime)
            elapsedMs = record.time - firstTime;
        const uint32_t second = elapsedMs / 1000;

        bool last = false;
        if (kind == InputStreams::Kind::Video && record.type == FRAME_TYPE_KEY) {
            if (second >= static_cast<uint32_t>(OFFSET_BLOCK)) {
                // Past the index: a unit of its own without an entry.
                resetIV();
                video_write_packet(&record, true);
                resetIV();
            } else if (header.offsets[second] == 0 && (header.length == 0 || second > header.length)) {
                // Closing the chain writes its pending rest and moves m_written. The offset must
                // be taken after that, or it would point at the rest of the previous group instead
                // of this key frame.
                resetIV();
                header.offsets[second] = static_cast<uint32_t>(m_written);
                header.length = static_cast<uint16_t>(second);
                header.offset_sizes[second] = static_cast<uint32_t>(video_write_packet(&record, true));
                // The key unit was enciphered on its own, so the packets after it start a fresh
                // chain from zero.
                resetIV();
            } else {
                // A further key frame in a second that already has its entry stays in the running
                // chain. With an entry for second 3, one at 3,800 ms lands here.
                video_write_packet(&record, false);
            }
            // The key frame that ends the recording has been written by now; one at 59,900 ms goes
            // on, one at 60,000 ms is the last.
            last = second > kLastSecond;
        } else {
            video_write_packet(&record, false);
        }
        av_packet_unref(packet);
        if (last) break;
    }
    // Writes the chain's pending rest while the file position is still at the end, before the
    // header step seeks to the start.
    resetIV();
    if (motionJpeg) {
        const int64_t seconds = (nowMicros() - loopStartUs) / 1000000;
        const int64_t rate = seconds > kShortestRateSeconds ? counted / seconds : 0;
        // The header is already big-endian, hence htons. 150 records in 10 s give a rate of 15 and
        // a scale of 600; the cap keeps larger values within 16 bits.
        if (rate > 0) header.time_scale = htons(static_cast<uint16_t>(std::min<int64_t>(rate * 1000 / 25, UINT16_MAX)));
    }
    if (m_writeFailed) {
        finishFailed(Outcome::WriteFailed);
        return;
    }
    if (!video_write_done(&header, streams.videoConfig, streams.audioConfig)) {
        // The header step fails either on a write or on the key, and m_writeFailed tells the two
        // apart.
        finishFailed(m_writeFailed ? Outcome::WriteFailed : Outcome::KeyRefused);
        return;
    }
    source.close();
    // Only a complete output replaces its input.
    std::remove(m_strInput.c_str());
    m_outcome = Outcome::Completed;
}

// ---- Writers ----

bool RecordCameraFtpFile::writeOut(const std::string& bytes) {
    // After one failed write nothing more is written, so the file never continues behind a hole.
    if (m_writeFailed || !m_file) return false;
    if (fwrite(bytes.data(), 1, bytes.size(), m_file.get()) != bytes.size()) {
        log("RecordCameraFtpFile: writing %s failed", urlWithoutUserInfo(outputName()).c_str());
        m_writeFailed = true;
        return false;
    }
    return true;
}

long RecordCameraFtpFile::video_write_header(t_VideoHeader* header, const std::string& videoConfig,
                                             const std::string& audioConfig) {
    prepareVideoHeader(*header);
    std::string block = buildHeaderBlock(*header, videoConfig, audioConfig);
    // The final block covers exactly these bytes, so the packets must start behind them.
    block.resize(kHeaderBlockBytes);
    return writeOut(block) ? static_cast<long>(block.size()) : 0;
}

long RecordCameraFtpFile::video_write_packet(t_VideoPacket* packet, bool keyFrame) {
    m_callBytes = 0;
    if (keyFrame) {
        const std::string unit = m_chain.keyFrameUnit(*packet);
        // keyFrameUnit() returns its bytes instead of passing them to the chain's callback, so
        // they are written and counted here.
        m_callBytes += sendVideoPackData(unit);
    } else {
        m_chain.pushPacket(*packet);
    }
    // Done last, because the chain takes the packet in host order; callers must read its type and
    // time before this call.
    videoPacketToWire(*packet);
    return m_callBytes;
}

long RecordCameraFtpFile::pushVideoPackData(const std::string& plain) {
    m_callBytes = 0;
    m_chain.pushVideoPackData(plain);
    return m_callBytes;
}

long RecordCameraFtpFile::resetIV() {
    m_callBytes = 0;
    m_chain.resetIV();
    return m_callBytes;
}

long RecordCameraFtpFile::sendVideoPackData(const std::string& cipherRun) {
    if (cipherRun.empty() || !writeOut(cipherRun)) return 0;
    // Advances only after a complete write, which keeps the index offsets in step with the file.
    m_written += cipherRun.size();
    return static_cast<long>(cipherRun.size());
}

bool RecordCameraFtpFile::video_write_done(t_VideoHeader* header, const std::string& videoConfig,
                                           const std::string& audioConfig) {
    const std::string block =
        encodeStoredHeader(*header, videoConfig + audioConfig, AccountData::getInstance()->getServerKey());
    // Any other size would leave part of the placeholder or run into the packets behind it.
    if (block.size() != kHeaderBlockBytes) {
        log("RecordCameraFtpFile: the server key is refused, %s not finished", urlWithoutUserInfo(outputName()).c_str());
        return false;
    }
    ::video_write_done(header);
    header->sign[0] = 0xF2;
    // Flushing first brings out errors of buffered packet data before the position moves to the
    // start.
    if (m_writeFailed || !m_file || fflush(m_file.get()) != 0 || fseek(m_file.get(), 0, SEEK_SET) != 0 ||
        fwrite(block.data(), 1, block.size(), m_file.get()) != block.size()) {
        m_writeFailed = true;
        return false;
    }
    // Ownership is given up first so that the deleter can't close the file a second time. The
    // result of fclose counts, since its last flush can still fail.
    FILE* file = m_file.release();
    if (fclose(file) != 0) {
        m_writeFailed = true;
        return false;
    }
    return true;
}
