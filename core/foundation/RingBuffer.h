#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstddef>

// A fixed-size circular byte queue over one heap block. Writers append at `head`,
// readers take from `tail`. Appends never fail: bytes that do not fit overwrite the
// oldest ones. Takes never deliver less than asked: a take larger than what is stored
// fails and changes nothing.
//
// One byte of the block always stays free, so a ring of capacity n has a block of
// n + 1 bytes; `head == tail` means empty.
//
// No function locks or checks its handle for null: the owner serialises every call.
struct ringbuf {
    uint8_t* buffer;  // first byte of the storage block
    uint8_t* head;    // where the next byte is written
    uint8_t* tail;    // the oldest stored byte
    uint64_t size;    // length of the block: capacity + 1
};
typedef struct ringbuf* ringbuf_t;

// A new empty ring that holds at most `capacity` bytes; null when an allocation fails
// (nothing stays allocated then). The caller releases it with ringbuf_free.
ringbuf_t ringbuf_new(uint64_t capacity);
// Releases the block and the record, and sets *rb to null.
void ringbuf_free(ringbuf_t* rb);
// Empties the ring; the block's contents stay as they are.
void ringbuf_reset(ringbuf_t rb);

uint64_t ringbuf_buffer_size(const struct ringbuf* rb);
uint64_t ringbuf_capacity(const struct ringbuf* rb);
uint64_t ringbuf_bytes_free(const struct ringbuf* rb);
uint64_t ringbuf_bytes_used(const struct ringbuf* rb);
int ringbuf_is_full(const struct ringbuf* rb);
int ringbuf_is_empty(const struct ringbuf* rb);

// Pointers into the block; valid until ringbuf_free, their contents change with later calls.
const void* ringbuf_head(const struct ringbuf* rb);
const void* ringbuf_tail(const struct ringbuf* rb);

// Position, counted from `tail`, of the first stored byte equal to (unsigned char)c at
// or after `offset`; ringbuf_bytes_used when there is none.
uint64_t ringbuf_findchr(const struct ringbuf* rb, int c, uint64_t offset);

// Appends `count` copies of (unsigned char)c, the count first limited to the block's
// size; overwrites the oldest bytes when they do not fit. Returns the limited count.
uint64_t ringbuf_memset(ringbuf_t dst, int c, uint64_t count);

// Appends `count` bytes from `src`, overwriting the oldest bytes when they do not fit
// (the ring then holds the last capacity bytes written). Returns the new head.
void* ringbuf_memcpy_into(ringbuf_t dst, const void* src, uint64_t count);

// One read(2) of at most `count` bytes, limited to the room up to the end of the block,
// appended at head (overwriting the oldest bytes when they do not fit). Returns read's
// result; 0 (end of input) or a negative value leaves the ring untouched.
ssize_t ringbuf_read(int fd, ringbuf_t rb, uint64_t count);

// Takes `count` bytes into `dst`. Null, and nothing taken, when fewer are stored;
// otherwise the new tail.
void* ringbuf_memcpy_from(void* dst, ringbuf_t src, uint64_t count);

// Copies `count` bytes that start `offset` bytes into the block (wrapping at its end) to
// `dst` without taking them. Reads only the block, never head or tail, so one thread may
// append while others copy bytes that the append does not overwrite. Null, and nothing
// copied, when `offset` or `count` is larger than the block; otherwise dst.
void* ringbuf_memcpy_at(void* dst, const struct ringbuf* rb, uint64_t offset, uint64_t count);

// Drops `count` bytes from the tail. Null, and nothing dropped, when fewer are stored.
void* ringbuf_clear_from_tail(ringbuf_t src, uint64_t count);

// One write(2) of `count` stored bytes, limited to those up to the end of the block;
// the bytes written leave the ring. 0 and nothing written when fewer than `count` are
// stored; write's negative result unchanged on error (the ring stays as it was).
ssize_t ringbuf_write(int fd, ringbuf_t rb, uint64_t count);

// Moves `count` bytes from `src` to `dst` (appended, overwriting dst's oldest bytes when
// they do not fit). Null, and neither ring changed, when src holds fewer; otherwise
// dst's new head. The rings must be different.
void* ringbuf_copy(ringbuf_t dst, ringbuf_t src, uint64_t count);
