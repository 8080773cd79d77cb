#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "core/foundation/RingBuffer.h"

namespace {

// A ring that frees itself, with helpers that speak in texts.
class Ring {
public:
    explicit Ring(uint64_t capacity) : m_rb(ringbuf_new(capacity)) {}
    ~Ring() {
        if (m_rb != nullptr) ringbuf_free(&m_rb);
    }
    Ring(const Ring&) = delete;
    Ring& operator=(const Ring&) = delete;

    ringbuf_t get() const { return m_rb; }
    void put(const std::string& bytes) { ringbuf_memcpy_into(m_rb, bytes.data(), bytes.size()); }
    // Takes n bytes; "<null>" when the take is refused.
    std::string take(uint64_t n) {
        std::string out(n, '\0');
        return ringbuf_memcpy_from(out.data(), m_rb, n) == nullptr ? "<null>" : out;
    }
    // Everything stored, left in place.
    std::string peek() const {
        std::string out;
        const auto* p = static_cast<const uint8_t*>(ringbuf_tail(m_rb));
        for (uint64_t i = 0; i < ringbuf_bytes_used(m_rb); ++i) {
            out += static_cast<char>(*p);
            p = p + 1 == m_rb->buffer + m_rb->size ? m_rb->buffer : p + 1;
        }
        return out;
    }
    uint64_t used() const { return ringbuf_bytes_used(m_rb); }
    // Moves head and tail to `offset` so that the next writes cross the end of the block.
    void startAt(uint64_t offset) { m_rb->head = m_rb->tail = m_rb->buffer + offset; }

private:
    ringbuf_t m_rb;
};

// Both ends of a pipe, closed on the way out.
class Pipe {
public:
    Pipe() { EXPECT_EQ(pipe(m_fds), 0); }
    ~Pipe() {
        closeWriteEnd();
        close(m_fds[0]);
    }
    int readEnd() const { return m_fds[0]; }
    int writeEnd() const { return m_fds[1]; }
    void closeWriteEnd() {
        if (m_fds[1] >= 0) close(m_fds[1]);
        m_fds[1] = -1;
    }
    void send(const std::string& s) { ASSERT_EQ(::write(m_fds[1], s.data(), s.size()), ssize_t(s.size())); }
    std::string receive(size_t n) {
        std::string s(n, '\0');
        EXPECT_EQ(::read(m_fds[0], s.data(), n), ssize_t(n));
        return s;
    }

private:
    int m_fds[2] = {-1, -1};
};

TEST(RingBuffer, NewRingIsEmpty) {
    Ring ring(10);
    ASSERT_NE(ring.get(), nullptr);
    EXPECT_EQ(ringbuf_buffer_size(ring.get()), 11u);
    EXPECT_EQ(ringbuf_capacity(ring.get()), 10u);
    EXPECT_EQ(ringbuf_bytes_free(ring.get()), 10u);
    EXPECT_EQ(ringbuf_bytes_used(ring.get()), 0u);
    EXPECT_EQ(ringbuf_is_empty(ring.get()), 1);
    EXPECT_EQ(ringbuf_is_full(ring.get()), 0);
    EXPECT_EQ(ringbuf_head(ring.get()), ringbuf_tail(ring.get()));
}

TEST(RingBuffer, CapacityZeroIsBothFullAndEmpty) {
    Ring ring(0);
    EXPECT_EQ(ringbuf_is_empty(ring.get()), 1);
    EXPECT_EQ(ringbuf_is_full(ring.get()), 1);
    ring.put("abc");
    EXPECT_EQ(ring.used(), 0u);
    EXPECT_EQ(ringbuf_memset(ring.get(), 'x', 5), 1u);
    EXPECT_EQ(ring.used(), 0u);
    EXPECT_EQ(ring.take(1), "<null>");
    EXPECT_EQ(ring.take(0), "");
}

TEST(RingBuffer, ImpossibleCapacityIsRefused) { EXPECT_EQ(ringbuf_new(UINT64_MAX), nullptr); }

TEST(RingBuffer, FreeClearsTheHandle) {
    ringbuf_t rb = ringbuf_new(4);
    ringbuf_free(&rb);
    EXPECT_EQ(rb, nullptr);
}

TEST(RingBuffer, FillingExactlyKeepsTailThenOneMoreOverwrites) {
    Ring ring(5);
    const void* tail = ringbuf_tail(ring.get());
    ring.put("abcde");
    EXPECT_EQ(ringbuf_is_full(ring.get()), 1);
    EXPECT_EQ(ringbuf_tail(ring.get()), tail);
    ring.put("f");
    EXPECT_EQ(ringbuf_is_full(ring.get()), 1);
    EXPECT_EQ(static_cast<const uint8_t*>(ringbuf_tail(ring.get())), static_cast<const uint8_t*>(tail) + 1);
    EXPECT_EQ(ring.peek(), "bcdef");
}

// Whatever was stored and however much is appended, the ring holds the last bytes of
// the whole stream, in order.
TEST(RingBuffer, OverwriteKeepsTheNewestBytes) {
    const std::string stream = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (uint64_t start = 0; start < 7; ++start) {
        for (size_t stored = 0; stored <= 6; ++stored) {
            for (size_t added = 0; added <= 20; ++added) {
                Ring ring(6);
                ring.startAt(start);
                ring.put(stream.substr(0, stored));
                ring.put(stream.substr(stored, added));
                const std::string all = stream.substr(0, stored + added);
                const std::string expected = all.substr(all.size() > 6 ? all.size() - 6 : 0);
                ASSERT_EQ(ring.peek(), expected) << "start " << start << " stored " << stored << " added " << added;
                ASSERT_EQ(ring.take(expected.size()), expected);
                ASSERT_EQ(ringbuf_is_empty(ring.get()), 1);
            }
        }
    }
}

TEST(RingBuffer, BytesAcrossTheEndComeBackInOrder) {
    Ring ring(8);
    ring.startAt(6);
    ring.put("wrapped");
    EXPECT_LT(ringbuf_head(ring.get()), ringbuf_tail(ring.get()));
    EXPECT_EQ(ringbuf_bytes_used(ring.get()), 7u);
    EXPECT_EQ(ringbuf_bytes_free(ring.get()), 1u);
    EXPECT_EQ(ring.take(3), "wra");
    EXPECT_EQ(ring.take(4), "pped");
}

TEST(RingBuffer, CopyAtAnOffsetWrapsAndTakesNothing) {
    Ring ring(8);  // a block of 9 bytes
    ring.startAt(6);
    ring.put("wrapped");
    std::string out(7, '.');
    EXPECT_EQ(ringbuf_memcpy_at(out.data(), ring.get(), 6, 7), out.data());
    EXPECT_EQ(out, "wrapped");
    EXPECT_EQ(ringbuf_memcpy_at(out.data(), ring.get(), 1, 3), out.data());
    EXPECT_EQ(out.substr(0, 3), "ped");
    EXPECT_EQ(ring.used(), 7u) << "nothing taken";
    EXPECT_EQ(ringbuf_memcpy_at(out.data(), ring.get(), 9, 1), nullptr);
    EXPECT_EQ(ringbuf_memcpy_at(out.data(), ring.get(), 0, 10), nullptr);
}

TEST(RingBuffer, RefusedTakesChangeNothing) {
    Ring ring(8);
    ring.put("abc");
    EXPECT_EQ(ring.take(4), "<null>");
    EXPECT_EQ(ringbuf_clear_from_tail(ring.get(), 4), nullptr);
    EXPECT_EQ(ring.peek(), "abc");
    EXPECT_NE(ringbuf_clear_from_tail(ring.get(), 1), nullptr);
    EXPECT_EQ(ring.peek(), "bc");
    EXPECT_EQ(ring.take(2), "bc");
    EXPECT_EQ(ringbuf_is_empty(ring.get()), 1);
    EXPECT_EQ(ring.take(0), "");
}

TEST(RingBuffer, FindchrCountsFromTailAcrossTheWrap) {
    Ring ring(8);
    ring.startAt(5);
    ring.put("abcdXbX");  // "abcd" to the end of the block, "XbX" from its start
    EXPECT_EQ(ringbuf_findchr(ring.get(), 'a', 0), 0u);
    EXPECT_EQ(ringbuf_findchr(ring.get(), 'X', 0), 4u);
    EXPECT_EQ(ringbuf_findchr(ring.get(), 'X', 5), 6u);
    EXPECT_EQ(ringbuf_findchr(ring.get(), 'b', 2), 5u);
    EXPECT_EQ(ringbuf_findchr(ring.get(), 'z', 0), 7u);
    EXPECT_EQ(ringbuf_findchr(ring.get(), 'a', 7), 7u);
    EXPECT_EQ(ringbuf_findchr(ring.get(), 'a', 100), 7u);
    // Byte values compare as unsigned.
    ring.put("\xff");
    EXPECT_EQ(ringbuf_findchr(ring.get(), 0xff, 0), 7u);
}

TEST(RingBuffer, MemsetIsLimitedToTheBlockAndLeavesTheRingFull) {
    Ring ring(4);
    ring.put("ab");
    EXPECT_EQ(ringbuf_memset(ring.get(), 'z', 100), 5u);
    EXPECT_EQ(ringbuf_is_full(ring.get()), 1);
    EXPECT_EQ(ring.peek(), "zzzz");
    EXPECT_EQ(ringbuf_memset(ring.get(), 'y', 1), 1u);
    EXPECT_EQ(ring.peek(), "zzzy");
}

TEST(RingBuffer, ResetEmptiesWithoutTouchingTheBlock) {
    Ring ring(4);
    ring.put("abc");
    ringbuf_reset(ring.get());
    EXPECT_EQ(ringbuf_is_empty(ring.get()), 1);
    EXPECT_EQ(ringbuf_head(ring.get()), ring.get()->buffer);
    EXPECT_EQ(ring.get()->buffer[1], 'b');
}

TEST(RingBuffer, CopyMovesBytesBetweenRings) {
    Ring src(8), dst(4);
    src.startAt(6);
    src.put("123456");
    dst.put("ab");
    EXPECT_EQ(ringbuf_copy(dst.get(), src.get(), 7), nullptr);
    EXPECT_EQ(src.peek(), "123456");
    EXPECT_EQ(dst.peek(), "ab");

    EXPECT_NE(ringbuf_copy(dst.get(), src.get(), 2), nullptr);
    EXPECT_EQ(dst.peek(), "ab12");
    EXPECT_NE(ringbuf_copy(dst.get(), src.get(), 3), nullptr);
    EXPECT_EQ(dst.peek(), "2345");
    EXPECT_EQ(ringbuf_is_full(dst.get()), 1);
    EXPECT_EQ(src.peek(), "6");
}

TEST(RingBuffer, ReadFromAPipeStopsAtTheEndOfTheBlock) {
    Pipe pipe;
    Ring ring(8);
    ring.startAt(6);
    pipe.send("abcdefgh");
    EXPECT_EQ(ringbuf_read(pipe.readEnd(), ring.get(), 8), 3);  // room to the end of the block
    EXPECT_EQ(ringbuf_read(pipe.readEnd(), ring.get(), 8), 5);
    EXPECT_EQ(ring.peek(), "abcdefgh");
    EXPECT_EQ(ringbuf_is_full(ring.get()), 1);

    // Past the free room the oldest bytes go.
    pipe.send("ij");
    EXPECT_EQ(ringbuf_read(pipe.readEnd(), ring.get(), 2), 2);
    EXPECT_EQ(ring.peek(), "cdefghij");

    pipe.closeWriteEnd();
    EXPECT_EQ(ringbuf_read(pipe.readEnd(), ring.get(), 2), 0);
    EXPECT_EQ(ring.peek(), "cdefghij");
}

TEST(RingBuffer, ReadErrorLeavesTheRingAlone) {
    Ring ring(8);
    ring.put("ab");
    EXPECT_LT(ringbuf_read(-1, ring.get(), 4), 0);
    EXPECT_EQ(ring.peek(), "ab");
}

TEST(RingBuffer, WriteToAPipeTakesWhatWasWritten) {
    Pipe pipe;
    Ring ring(8);
    ring.startAt(6);
    ring.put("abcde");
    EXPECT_EQ(ringbuf_write(pipe.writeEnd(), ring.get(), 6), 0);  // more than stored
    EXPECT_EQ(ring.peek(), "abcde");
    EXPECT_EQ(ringbuf_write(pipe.writeEnd(), ring.get(), 5), 3);  // up to the end of the block
    EXPECT_EQ(pipe.receive(3), "abc");
    EXPECT_EQ(ringbuf_write(pipe.writeEnd(), ring.get(), 2), 2);
    EXPECT_EQ(pipe.receive(2), "de");
    EXPECT_EQ(ringbuf_is_empty(ring.get()), 1);
}

TEST(RingBuffer, WriteErrorLeavesTheRingAlone) {
    Ring ring(8);
    ring.put("ab");
    EXPECT_LT(ringbuf_write(-1, ring.get(), 2), 0);
    EXPECT_EQ(ring.peek(), "ab");
}

}  // namespace
