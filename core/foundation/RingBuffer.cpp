/*
 * Keeps bytes in a circular block one byte larger than its capacity. Adding bytes moves head,
 * taking them moves tail, and the used bytes run from tail up to head, wrapping at the block's
 * end. The spare byte tells the two extremes apart: head equal to tail means empty, head just
 * behind tail means full. Additions beyond the free room overwrite the oldest bytes, while
 * requests to take more than is used are refused. Nothing here locks, so threads sharing a buffer
 * need their own.
 */
#include "core/foundation/RingBuffer.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

const uint8_t* endOfBlock(const struct ringbuf* rb) { return rb->buffer + rb->size; }

// Moves a pointer forward by n bytes (n no larger than the block), wrapping.
uint8_t* advance(const struct ringbuf* rb, uint8_t* p, uint64_t n) {
    // With size 5, offset 3 and n 4 this lands on offset 7 % 5 = 2. Head and tail therefore never
    // rest on the end of the block.
    return rb->buffer + (static_cast<uint64_t>(p - rb->buffer) + n) % rb->size;
}

uint8_t* nextPosition(const struct ringbuf* rb, uint8_t* p) { return advance(rb, p, 1); }

// At least 1 for a pointer inside the block, so the loops that cut pieces with it always progress.
uint64_t roomToEnd(const struct ringbuf* rb, const uint8_t* p) {
    return static_cast<uint64_t>(endOfBlock(rb) - p);
}

// The append behind ringbuf_memcpy_into and ringbuf_memset: `fill` writes one piece.
template <typename Fill>
void append(ringbuf_t dst, uint64_t count, Fill fill) {
    // Must be read before head moves; afterwards an overrun can't be recognised.
    const uint64_t freeBefore = ringbuf_bytes_free(dst);
    uint64_t done = 0;
    while (done < count) {
        const uint64_t piece = std::min(count - done, roomToEnd(dst, dst->head));
        fill(dst->head, done, piece);
        dst->head = advance(dst, dst->head, piece);
        done += piece;
    }
    // After an overrun the oldest surviving byte is the one after head. With size 5, head 3 and
    // tail 0, adding 2 bytes puts head at 0 and tail at 1, leaving 4 used.
    if (count > freeBefore) dst->tail = nextPosition(dst, dst->head);
}

}  // namespace

ringbuf_t ringbuf_new(uint64_t capacity) {
    // A capacity of 2^64 - 1 would give a block size of 0.
    if (capacity == UINT64_MAX) return nullptr;
    auto* rb = static_cast<ringbuf_t>(std::malloc(sizeof(struct ringbuf)));
    if (rb == nullptr) return nullptr;
    rb->size = capacity + 1;
    rb->buffer = static_cast<uint8_t*>(std::malloc(rb->size));
    if (rb->buffer == nullptr) {
        std::free(rb);
        return nullptr;
    }
    ringbuf_reset(rb);
    return rb;
}

// Both the handle and what it points to must be non-null, as the block is reached through them.
void ringbuf_free(ringbuf_t* rb) {
    std::free((*rb)->buffer);
    std::free(*rb);
    *rb = nullptr;
}

void ringbuf_reset(ringbuf_t rb) { rb->head = rb->tail = rb->buffer; }

uint64_t ringbuf_buffer_size(const struct ringbuf* rb) { return rb->size; }

uint64_t ringbuf_capacity(const struct ringbuf* rb) { return rb->size - 1; }

// With size 5, head 3 and tail 1 give 4 - 2 = 2 free; head 1 and tail 3 give 3 - 1 - 1 = 1.
uint64_t ringbuf_bytes_free(const struct ringbuf* rb) {
    if (rb->head >= rb->tail) return ringbuf_capacity(rb) - static_cast<uint64_t>(rb->head - rb->tail);
    return static_cast<uint64_t>(rb->tail - rb->head) - 1;
}

uint64_t ringbuf_bytes_used(const struct ringbuf* rb) { return ringbuf_capacity(rb) - ringbuf_bytes_free(rb); }

int ringbuf_is_full(const struct ringbuf* rb) { return ringbuf_bytes_free(rb) == 0; }

int ringbuf_is_empty(const struct ringbuf* rb) { return ringbuf_bytes_free(rb) == ringbuf_capacity(rb); }

const void* ringbuf_head(const struct ringbuf* rb) { return rb->head; }

const void* ringbuf_tail(const struct ringbuf* rb) { return rb->tail; }

// Offsets count from tail. The used count is returned when nothing matches or the offset starts
// beyond the data.
uint64_t ringbuf_findchr(const struct ringbuf* rb, int c, uint64_t offset) {
    const uint64_t used = ringbuf_bytes_used(rb);
    while (offset < used) {
        const uint8_t* start = rb->buffer + (static_cast<uint64_t>(rb->tail - rb->buffer) + offset) % rb->size;
        const uint64_t n = std::min(roomToEnd(rb, start), used - offset);
        const void* found = std::memchr(start, c, n);
        if (found != nullptr) return offset + static_cast<uint64_t>(static_cast<const uint8_t*>(found) - start);
        offset += n;
    }
    return used;
}

uint64_t ringbuf_memset(ringbuf_t dst, int c, uint64_t count) {
    // One full turn already sets every byte, so more would change nothing. The returned count can
    // thus be one above the capacity.
    count = std::min(count, dst->size);
    append(dst, count, [c](uint8_t* to, uint64_t, uint64_t n) { std::memset(to, c, n); });
    return count;
}

void* ringbuf_memcpy_into(ringbuf_t dst, const void* src, uint64_t count) {
    const auto* from = static_cast<const uint8_t*>(src);
    append(dst, count, [from](uint8_t* to, uint64_t done, uint64_t n) { std::memcpy(to, from + done, n); });
    return dst->head;
}

ssize_t ringbuf_read(int fd, ringbuf_t rb, uint64_t count) {
    const uint64_t freeBefore = ringbuf_bytes_free(rb);
    // A single read can't wrap, so with size 5 and head 3 at most 2 bytes arrive per call. The
    // free room is no limit here; overrun is settled below.
    count = std::min(count, roomToEnd(rb, rb->head));
    const ssize_t n = ::read(fd, rb->head, count);
    // End of file and errors leave the buffer as it was.
    if (n <= 0) return n;
    rb->head = advance(rb, rb->head, static_cast<uint64_t>(n));
    if (static_cast<uint64_t>(n) > freeBefore) rb->tail = nextPosition(rb, rb->head);
    return n;
}

namespace {

// The take behind ringbuf_memcpy_from and ringbuf_clear_from_tail; `dst` may be null.
void* take(uint8_t* dst, ringbuf_t src, uint64_t count) {
    // Checked before anything moves, so a take is all or nothing.
    if (count > ringbuf_bytes_used(src)) return nullptr;
    uint64_t done = 0;
    while (done < count) {
        const uint64_t piece = std::min(count - done, roomToEnd(src, src->tail));
        if (dst != nullptr) std::memcpy(dst + done, src->tail, piece);
        src->tail = advance(src, src->tail, piece);
        done += piece;
    }
    return src->tail;
}

}  // namespace

void* ringbuf_memcpy_from(void* dst, ringbuf_t src, uint64_t count) {
    return take(static_cast<uint8_t*>(dst), src, count);
}

void* ringbuf_memcpy_at(void* dst, const struct ringbuf* rb, uint64_t offset, uint64_t count) {
    // The offset counts from the start of the block, not from tail, and neither position is
    // consulted or moved.
    if (offset >= rb->size || count > rb->size) return nullptr;
    auto* to = static_cast<uint8_t*>(dst);
    // With size 5, offset 3 and count 4, two bytes come from the end of the block and two from its
    // start.
    const uint64_t first = std::min(count, rb->size - offset);
    std::memcpy(to, rb->buffer + offset, first);
    std::memcpy(to + first, rb->buffer, count - first);
    return dst;
}

void* ringbuf_clear_from_tail(ringbuf_t src, uint64_t count) { return take(nullptr, src, count); }

ssize_t ringbuf_write(int fd, ringbuf_t rb, uint64_t count) {
    if (count > ringbuf_bytes_used(rb)) return 0;
    // Data that wraps needs a further call for the part at the block's start.
    count = std::min(count, roomToEnd(rb, rb->tail));
    const ssize_t n = ::write(fd, rb->tail, count);
    // Only what the descriptor accepted is dropped, so the rest can be written again.
    if (n > 0) rb->tail = advance(rb, rb->tail, static_cast<uint64_t>(n));
    return n;
}

void* ringbuf_copy(ringbuf_t dst, ringbuf_t src, uint64_t count) {
    if (count > ringbuf_bytes_used(src)) return nullptr;
    const uint64_t freeBefore = ringbuf_bytes_free(dst);
    uint64_t done = 0;
    while (done < count) {
        // Each piece stops at whichever block ends first, keeping both sides contiguous for
        // memcpy. The bytes are moved, not duplicated: src's tail advances with dst's head.
        const uint64_t piece =
            std::min({count - done, roomToEnd(src, src->tail), roomToEnd(dst, dst->head)});
        std::memcpy(dst->head, src->tail, piece);
        src->tail = advance(src, src->tail, piece);
        dst->head = advance(dst, dst->head, piece);
        done += piece;
    }
    if (count > freeBefore) dst->tail = nextPosition(dst, dst->head);
    return dst->head;
}
