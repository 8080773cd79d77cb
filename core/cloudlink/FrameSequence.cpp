/*
 * Hands out frame numbers through a compare-and-swap loop, so concurrent callers never claim the
 * same step of the counter.
 */
#include "core/cloudlink/FrameSequence.h"

uint32_t FrameSequence::next() {
    uint32_t taken = m_uNext.load(std::memory_order_relaxed);
    // A failed exchange reloads `taken`, so the wrap is decided again from the current value.
    while (!m_uNext.compare_exchange_weak(taken, taken >= kFrameSeqWrap ? 1 : taken + 1,
                                          std::memory_order_relaxed)) {
    }
    return taken;
}
