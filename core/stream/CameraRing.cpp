#include "core/stream/CameraRing.h"

#include <cstdint>

namespace {
constexpr uint64_t kRecordAlignment = 64;
}  // namespace

CameraRing::CameraRing(uint64_t capacity) : m_ring(ringbuf_new(capacity)), m_capacity(capacity) {}

uint64_t CameraRing::padding() const {
    // Records start on a cache line: copies in and out of the ring run at full speed then.
    const auto head = reinterpret_cast<uintptr_t>(ringbuf_head(m_ring.get()));
    return (kRecordAlignment - head % kRecordAlignment) % kRecordAlignment;
}

uint64_t CameraRing::nextRecord() const { return m_end + padding(); }

uint64_t CameraRing::append(const uint8_t* data, size_t length) {
    const uint64_t pad = padding();
    if (pad > 0) {
        ringbuf_memset(m_ring.get(), 0, pad);
        m_end += pad;
    }
    const uint64_t position = m_end;
    ringbuf_memcpy_into(m_ring.get(), data, length);
    m_end += length;
    return position;
}

void CameraRing::rewind() {
    const uint64_t block = ringbuf_buffer_size(m_ring.get());
    m_end = (m_end + block - 1) / block * block;
    ringbuf_reset(m_ring.get());
}

void CameraRing::copyOut(uint64_t position, uint8_t* dst, size_t count) const {
    // Only ringbuf_memcpy_into moves the head, one byte per byte appended from offset 0, so a
    // position's place in the block is the position modulo the block's size.
    const uint64_t block = ringbuf_buffer_size(m_ring.get());
    ringbuf_memcpy_at(dst, m_ring.get(), position % block, count);
}
