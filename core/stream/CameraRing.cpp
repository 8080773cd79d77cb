#include "core/stream/CameraRing.h"

CameraRing::CameraRing(uint64_t capacity) : m_ring(ringbuf_new(capacity)), m_capacity(capacity) {}

uint64_t CameraRing::append(const uint8_t* prefix, size_t prefixLength, const uint8_t* data, size_t length) {
    const uint64_t position = m_end;
    if (prefixLength > 0) ringbuf_memcpy_into(m_ring.get(), prefix, prefixLength);
    ringbuf_memcpy_into(m_ring.get(), data, length);
    m_end += prefixLength + length;
    return position;
}

void CameraRing::copyOut(uint64_t position, uint8_t* dst, size_t count) const {
    // Only ringbuf_memcpy_into moves the head, one byte per byte appended from offset 0, so a
    // position's place in the block is the position modulo the block's size.
    const uint64_t block = ringbuf_buffer_size(m_ring.get());
    ringbuf_memcpy_at(dst, m_ring.get(), position % block, count);
}
