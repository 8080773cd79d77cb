/*
 * Checks the basE91 encoder and decoder, both through the one-call functions and through the
 * streaming init, step and end calls. The streaming helpers feed one input in several pieces and
 * must give the same result as one call on the whole input. A step keeps unfinished bits in the
 * state, so the output is complete only once the end call has written the rest.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/foundation/BasE91.h"

namespace {

using namespace std::string_literals;

// The standard fixes the mt19937 sequence, so a seed gives the same bytes on every run and a
// failing length can be repeated. The cast keeps the low 8 bits of each number.
std::string randomBytes(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(gen());
    return s;
}

using Step = uint64_t (*)(basE91_state*, const void*, uint64_t, void*);
using End = uint64_t (*)(basE91_state*, void*);

// Runs one stream through one state, cutting the input at the given offsets; checks
// the output against the room the caller must provide.
std::string inPieces(const std::string& in, size_t room, Step step, End end, const std::vector<size_t>& cuts) {
    std::string out(room, '\0');
    basE91_state state;
    basE91_init(&state);
    uint64_t n = 0;
    size_t from = 0;
    for (size_t cut : cuts) {
        // The cuts must not fall, because cut - from is unsigned. Two equal cuts feed an empty
        // piece, which must change nothing.
        n += step(&state, in.data() + from, cut - from, out.data() + n);
        from = cut;
    }
    n += step(&state, in.data() + from, in.size() - from, out.data() + n);
    n += end(&state, out.data() + n);
    EXPECT_LE(n, room);
    out.resize(n);
    return out;
}

std::string encodeInPieces(const std::string& in, const std::vector<size_t>& cuts) {
    return inPieces(in, 2 * in.size() + 1, basE91_encode, basE91_encode_end, cuts);
}

std::string decodeInPieces(const std::string& in, const std::vector<size_t>& cuts) {
    return inPieces(in, in.size(), basE91_decode, basE91_decode_end, cuts);
}

TEST(BasE91, WorkedValues) {
    EXPECT_EQ(base91Encode(""), "");
    EXPECT_EQ(base91Decode(""), "");
    EXPECT_EQ(base91Encode("a"), "GB");
    EXPECT_EQ(base91Encode("\0"s), "AA");
    // The low 13 bits of 0x6261 are 609 = 6 * 91 + 63, which gives # and G; the 3 bits left over
    // have the value 3, which gives D.
    EXPECT_EQ(base91Encode("ab"), "#GD");
    EXPECT_EQ(base91Decode("#GD"), "ab");
    // Two zero bytes leave 2 bits of value 0: the finish writes one character.
    EXPECT_EQ(base91Encode("\0\0"s), "AAA");
    EXPECT_EQ(base91Decode("AAA"), "\0\0"s);
}

TEST(BasE91, RoundTripsEveryLength) {
    for (size_t n = 0; n < 300; ++n) {
        const std::string bytes = randomBytes(n, unsigned(n));
        const std::string text = base91Encode(bytes);
        ASSERT_LE(text.size(), 2 * n + 1);
        ASSERT_EQ(base91Decode(text), bytes) << n;
    }
}

TEST(BasE91, SplitStreamsGiveTheSameResult) {
    const std::string bytes = randomBytes(40, 7);
    const std::string whole = base91Encode(bytes);
    for (size_t a = 0; a <= bytes.size(); ++a) {
        for (size_t b = a; b <= bytes.size(); b += 3) {
            ASSERT_EQ(encodeInPieces(bytes, {a, b}), whole) << a << " " << b;
        }
    }
    for (size_t a = 0; a <= whole.size(); ++a) {
        for (size_t b = a; b <= whole.size(); b += 3) {
            ASSERT_EQ(decodeInPieces(whole, {a, b}), bytes) << a << " " << b;
        }
    }
}

TEST(BasE91, ForeignCharactersAreSkipped) {
    const std::string bytes = randomBytes(64, 3);
    std::string text = base91Encode(bytes);
    std::string spaced;
    // The noise goes in after characters 0, 7, 14 and so on, so it falls both inside and between
    // pairs. The s suffix keeps its zero byte.
    for (size_t i = 0; i < text.size(); ++i) spaced += text.substr(i, 1) + (i % 7 == 0 ? " \n\0'-\\"s : ""s);
    EXPECT_EQ(base91Decode(spaced), bytes);
}

TEST(BasE91, FinishingResetsTheState) {
    basE91_state state;
    basE91_init(&state);
    char out[8];
    basE91_encode(&state, "xyz", 3, out);
    basE91_encode_end(&state, out);
    EXPECT_EQ(state.held_bits, 0u);
    EXPECT_EQ(state.held_count, 0u);
    EXPECT_EQ(state.first_index, -1);

    // # and G form a pair, while D, with index 3, waits for a partner until the end call joins it
    // with the held bits into the last byte.
    basE91_decode(&state, "#GD", 3, out);
    EXPECT_EQ(state.first_index, 3);
    EXPECT_EQ(basE91_decode_end(&state, out), 1u);
    EXPECT_EQ(state.held_bits, 0u);
    EXPECT_EQ(state.held_count, 0u);
    EXPECT_EQ(state.first_index, -1);
    EXPECT_EQ(basE91_decode_end(&state, out), 0u);
}

}  // namespace
