// Who takes a connection slot of the local web server, from a table of counts.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "net/web/ConnectionAdmission.h"

namespace {

using net::Admission;
using net::AdmissionState;

// Caps small enough to read: 10 slots, 3 of them reserved, 4 per address.
const net::AdmissionLimits kLimits{10, 3, 4};

// One row of the table: the counts at the moment a client arrives, whether it comes over loopback,
// and the decision expected.
struct AdmissionCase {
    const char* name;
    AdmissionState state;
    bool loopback;
    Admission expected;
    friend void PrintTo(const AdmissionCase& c, std::ostream* os) { *os << c.name; }
};

// Leaves the evictable flags at their defaults, which the rows named NothingStalls count on to
// mean that no connection can be displaced.
AdmissionState counts(size_t open, size_t untrusted, size_t fromAddress) {
    AdmissionState state;
    state.open = open;
    state.untrusted = untrusted;
    state.fromAddress = fromAddress;
    return state;
}

// Takes the state by value and gives it back, so it can be wrapped around counts() within a table
// row.
AdmissionState evictable(AdmissionState state, bool fromAddress, bool untrusted, bool any) {
    state.evictableFromAddress = fromAddress;
    state.evictableUntrusted = untrusted;
    state.evictableAny = any;
    return state;
}

class AdmissionTable : public ::testing::TestWithParam<AdmissionCase> {};

// Every row is decided under kLimits, where 10 slots less 3 reserved leave 7 that untrusted
// clients share.
TEST_P(AdmissionTable, Decides) {
    EXPECT_EQ(net::decideAdmission(kLimits, GetParam().state, GetParam().loopback), GetParam().expected);
}

// The share of the address is what counts first: at 4 of 4 a newcomer is refused even with free
// slots, unless a connection of its own address can go. Below that, the untrusted count is held
// against 7. With 6 of them a client is admitted, even when 9 slots are open; with 7 it gets a
// reserved slot on probation. At 10 open, an untrusted client may displace only an untrusted
// staller, while loopback may fall back on any.
INSTANTIATE_TEST_SUITE_P(
    Cases, AdmissionTable,
    ::testing::Values(
        AdmissionCase{"Empty_Admits", counts(0, 0, 0), false, Admission::admit},
        AdmissionCase{"SharedSlotsLeft_Admits", counts(6, 6, 3), false, Admission::admit},
        // One address at its share, with free slots all round.
        AdmissionCase{"AddressAtItsShare_Refused", counts(4, 4, 4), false, Admission::refuse},
        AdmissionCase{"AddressAtItsShare_DisplacesItsOwnStaller", evictable(counts(4, 4, 4), true, true, true), false,
                      Admission::evictFromAddress},
        AdmissionCase{"AddressAtItsShare_AnotherAddressStalling_Refused", evictable(counts(8, 8, 4), false, true, true),
                      false, Admission::refuse},
        // The shared slots are full of untrusted clients; only the reserve is free.
        AdmissionCase{"OnlyTheReserveFree_OnProbation", counts(7, 7, 0), false, Admission::admitOnProbation},
        AdmissionCase{"ReserveHeldByTrusted_SharedFree_Admits", counts(9, 6, 0), false, Admission::admit},
        AdmissionCase{"AtTheCap_DisplacesAStallingUntrusted", evictable(counts(10, 7, 0), false, true, true), false,
                      Admission::evictUntrusted},
        AdmissionCase{"AtTheCap_OnlyTrustedStall_Refused", evictable(counts(10, 7, 0), false, false, true), false,
                      Admission::refuse},
        AdmissionCase{"AtTheCap_NothingStalls_Refused", counts(10, 7, 0), false, Admission::refuse},
        // Loopback: no share per address, the reserve is its own.
        AdmissionCase{"Loopback_SharedFull_Admits", counts(7, 7, 0), true, Admission::admit},
        AdmissionCase{"Loopback_ManyOfItsOwn_Admits", counts(9, 0, 0), true, Admission::admit},
        AdmissionCase{"Loopback_AtTheCap_DisplacesUntrustedFirst", evictable(counts(10, 7, 0), false, true, true), true,
                      Admission::evictUntrusted},
        AdmissionCase{"Loopback_AtTheCap_DisplacesAnyStaller", evictable(counts(10, 0, 0), false, false, true), true,
                      Admission::evictAny},
        AdmissionCase{"Loopback_AtTheCap_NothingStalls_Refused", counts(10, 7, 0), true, Admission::refuse}),
    [](const ::testing::TestParamInfo<AdmissionCase>& info) { return std::string(info.param.name); });

// The reserve of 8 exceeds the cap of 4, and 4 - 8 in an unsigned type would wrap to a huge number
// of shared slots. The shared part has to count as zero instead: an untrusted client is on
// probation even on an empty server, while loopback is admitted.
TEST(Admission, AReserveAsLargeAsTheCapPutsEveryUntrustedClientOnProbation) {
    EXPECT_EQ(net::decideAdmission({4, 8, 4}, counts(0, 0, 0), false), Admission::admitOnProbation);
    EXPECT_EQ(net::decideAdmission({4, 8, 4}, counts(0, 0, 0), true), Admission::admit);
}

}  // namespace
