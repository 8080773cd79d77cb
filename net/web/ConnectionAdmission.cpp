#include "net/web/ConnectionAdmission.h"

namespace net {

Admission decideAdmission(const AdmissionLimits& limits, const AdmissionState& state, bool loopback) {
    if (loopback) {
        if (state.open < limits.total) return Admission::admit;
        if (state.evictableUntrusted) return Admission::evictUntrusted;
        return state.evictableAny ? Admission::evictAny : Admission::refuse;
    }
    // One address never holds more than its share, however many slots are free.
    if (state.fromAddress >= limits.perAddress)
        return state.evictableFromAddress ? Admission::evictFromAddress : Admission::refuse;
    const size_t shared = limits.total > limits.reserved ? limits.total - limits.reserved : 0;
    if (state.open < limits.total) return state.untrusted < shared ? Admission::admit : Admission::admitOnProbation;
    // At the cap an untrusted newcomer only displaces an untrusted client that stalls.
    return state.evictableUntrusted ? Admission::evictUntrusted : Admission::refuse;
}

}  // namespace net
