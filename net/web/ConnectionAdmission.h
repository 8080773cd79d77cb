#pragma once

#include <cstddef>

namespace net {

// Who may take a connection slot of the local web server, as a plain function of counts.
// Trusted clients are those on loopback and those that showed the page key; every other
// client is untrusted. Untrusted clients share the slots outside the reserve, each address at
// most its share; the reserve is for trusted clients, and an untrusted newcomer that finds
// only reserve slots free is let in on probation (its first request head must show the key).

struct AdmissionLimits {
    size_t total = 256;       // every open connection
    size_t reserved = 32;     // of `total`, kept for trusted clients
    size_t perAddress = 16;   // untrusted connections from one client address
};

// The server's connections as the newcomer finds them. "Evictable" is a connection that is
// waiting for the first byte of a request, or that has been sending one request head for
// longer than the grace; one on its way out counts nowhere.
struct AdmissionState {
    size_t open = 0;                  // open connections
    size_t untrusted = 0;             // open connections of untrusted clients
    size_t fromAddress = 0;           // of those, from the newcomer's address
    bool evictableFromAddress = false;  // an evictable untrusted one from the newcomer's address
    bool evictableUntrusted = false;    // an evictable untrusted one
    bool evictableAny = false;          // an evictable one of any client
};

enum class Admission {
    admit,             // a slot is free for it
    admitOnProbation,  // only reserve slots are free: its first head must show the key
    evictFromAddress,  // close an evictable connection of its own address, then admit
    evictUntrusted,    // close an evictable untrusted connection, then admit
    evictAny,          // close an evictable connection of any client, then admit
    refuse,            // close the newcomer at once
};

// `loopback`: the newcomer's address is a loopback one.
Admission decideAdmission(const AdmissionLimits& limits, const AdmissionState& state, bool loopback);

}  // namespace net
