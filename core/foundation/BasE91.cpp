/*
 * Packs bytes into a bit queue, lowest bits first, and turns each 13 or 14 bits into two base-91
 * digits, low digit first; decoding runs the same queue backwards. The caller's state carries
 * leftover bits between calls, so a stream may be cut anywhere, and the finishing call flushes the
 * tail and resets the state. The two string functions at the end run one whole stream through a
 * local state.
 */
#include "core/foundation/BasE91.h"

#include "core/foundation/AlphabetTable.h"

#include <array>

namespace {

constexpr char enctab[92] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&()*+,./:;<=>?@[]^_`{|}~\"";

// One past the highest index, 90, so it cannot be mistaken for a digit.
constexpr uint8_t kNotInAlphabet = 91;

constexpr std::array<uint8_t, 256> dectab = reverseAlphabet(enctab, kNotInAlphabet);

// Values at or below this take 14 bits, so that every 13-bit pair stays unambiguous.
constexpr uint64_t kLargest14BitValue = 88;

}  // namespace

void basE91_init(basE91_state* state) {
    state->held_bits = 0;
    state->held_count = 0;
    state->first_index = -1;
}

uint64_t basE91_encode(basE91_state* state, const void* in, uint64_t length, void* out) {
    const auto* from = static_cast<const uint8_t*>(in);
    auto* to = static_cast<char*>(out);
    uint64_t written = 0;
    for (uint64_t i = 0; i < length; ++i) {
        state->held_bits |= static_cast<uint64_t>(from[i]) << state->held_count;
        state->held_count += 8;
        // At most 13 bits wait here between bytes, so one more byte makes at most 21 and yields at
        // most one pair.
        if (state->held_count > 13) {
            uint64_t v = state->held_bits & 8191;
            if (v > kLargest14BitValue) {
                state->held_bits >>= 13;
                state->held_count -= 13;
            } else {
                // A 14th bit is affordable only for low values: at most 8192 + 88 = 8280 = 90 * 91
                // + 90, the largest number two digits can hold.
                v = state->held_bits & 16383;
                state->held_bits >>= 14;
                state->held_count -= 14;
            }
            to[written++] = enctab[v % 91];
            to[written++] = enctab[v / 91];
        }
    }
    return written;
}

uint64_t basE91_encode_end(basE91_state* state, void* out) {
    auto* to = static_cast<char*>(out);
    uint64_t written = 0;
    if (state->held_count != 0) {
        to[written++] = enctab[state->held_bits % 91];
        // Seven bits can reach 127, so values from 91 need a second digit. More than 7 bits get
        // one even for a small value, because basE91_decode_end makes just one byte of a lone
        // character. The byte 65 thus ends as digits 65 and 0.
        if (state->held_count > 7 || state->held_bits > 90) to[written++] = enctab[state->held_bits / 91];
    }
    basE91_init(state);
    return written;
}

uint64_t basE91_decode(basE91_state* state, const void* in, uint64_t length, void* out) {
    const auto* from = static_cast<const uint8_t*>(in);
    auto* to = static_cast<uint8_t*>(out);
    uint64_t written = 0;
    for (uint64_t i = 0; i < length; ++i) {
        const uint8_t d = dectab[from[i]];
        if (d == kNotInAlphabet) continue;
        if (state->first_index == -1) {
            state->first_index = d;
            continue;
        }
        const uint64_t v = static_cast<uint64_t>(state->first_index) + d * 91u;
        state->held_bits |= v << state->held_count;
        // Repeats the encoder's test on the low 13 bits to learn how many bits the pair carries:
        // 255 means 13, while 65 or 8280 means 14.
        state->held_count += (v & 8191) > kLargest14BitValue ? 13 : 14;
        // At least 13 bits are held here, so the first pass always has a full byte; at most 7 bits
        // stay for the next pair.
        do {
            to[written++] = static_cast<uint8_t>(state->held_bits);
            state->held_bits >>= 8;
            state->held_count -= 8;
        } while (state->held_count > 7);
        state->first_index = -1;
    }
    return written;
}

uint64_t basE91_decode_end(basE91_state* state, void* out) {
    uint64_t written = 0;
    if (state->first_index != -1) {
        static_cast<uint8_t*>(out)[written++] =
            static_cast<uint8_t>(state->held_bits | static_cast<uint64_t>(state->first_index) << state->held_count);
    }
    basE91_init(state);
    return written;
}

namespace {

// One whole stream through a fresh state: all of `in`, then the finish.
template <typename Step, typename End>
std::string wholeStream(const std::string& in, size_t room, Step step, End end) {
    std::string out(room, '\0');
    basE91_state state;
    basE91_init(&state);
    // `room` must cover the step and the finish together, as neither checks the space; the string
    // is then cut to what was written.
    uint64_t n = step(&state, in.data(), in.size(), out.data());
    n += end(&state, out.data() + n);
    out.resize(n);
    return out;
}

}  // namespace

std::string base91Encode(std::string bytes) {
    return wholeStream(bytes, 2 * bytes.size() + 1, basE91_encode, basE91_encode_end);
}

std::string base91Decode(std::string text) { return wholeStream(text, text.size(), basE91_decode, basE91_decode_end); }
