#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>

#include "core/foundation/SecureRandom.h"
#include "tests/support/ScriptedRandom.h"

namespace {

constexpr uint64_t kWords = uint64_t{1} << 32;

// The first word that below(bound) must discard: the values from here to 2^32 - 1 would make
// the low results more likely than the others.
uint32_t firstRejected(uint32_t bound) { return static_cast<uint32_t>(kWords - kWords % bound); }

TEST(SecureRandom, BelowDrawsAgainInsteadOfBiasing) {
    for (uint32_t bound : {3u, 10u, 61u, 1000u}) {
        SCOPED_TRACE(bound);
        ScriptedRandom source({firstRejected(bound), 0xFFFFFFFFu, firstRejected(bound) - 1});
        EXPECT_EQ(SecureRandom::below(bound), (firstRejected(bound) - 1) % bound);
        EXPECT_EQ(source.draws(), 3);
    }
}

TEST(SecureRandom, BelowAcceptsTheWholeRangeForPowersOfTwo) {
    ScriptedRandom source({0xFFFFFFFFu});
    EXPECT_EQ(SecureRandom::below(16), 15u);
    EXPECT_EQ(source.draws(), 1);
}

TEST(SecureRandom, BoundOfOneOrZeroDrawsNothing) {
    ScriptedRandom source;
    EXPECT_EQ(SecureRandom::below(1), 0u);
    EXPECT_EQ(SecureRandom::below(0), 0u);
    EXPECT_EQ(source.draws(), 0);
}

TEST(SecureRandom, OperatingSystemFillsEveryByte) {
    // A large request may come back in pieces from the kernel; every byte must still be drawn.
    std::string a(1 << 20, '\0'), b(1 << 20, '\0');
    SecureRandom::current().fill(a.data(), a.size());
    SecureRandom::current().fill(b.data(), b.size());
    EXPECT_NE(a, b);
    std::array<int, 256> seen{};
    for (unsigned char c : a.substr(a.size() - 4096)) seen[c]++;
    int distinct = 0;
    for (int n : seen) distinct += n > 0;
    EXPECT_GT(distinct, 200);  // the tail was written, not left zero
}

TEST(SecureRandom, InstallNullRestoresTheOperatingSystem) {
    SecureRandom& real = SecureRandom::current();
    {
        ScriptedRandom source;
        EXPECT_NE(&SecureRandom::current(), &real);
    }
    EXPECT_EQ(&SecureRandom::current(), &real);
}

}  // namespace
