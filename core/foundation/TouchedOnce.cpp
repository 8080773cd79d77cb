/*
 * Reserves first, since only then is data() the final buffer, then advises the kernel on the whole
 * pages inside it.
 */
#include "core/foundation/TouchedOnce.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

void reserveTouchedOnce(std::string& room, size_t size) {
    room.reserve(size);
    constexpr size_t kHugePageBytes = 2 * 1024 * 1024;
    if (size < 2 * kHugePageBytes) return;
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounded up, and end down: madvise needs an aligned start, and the edge pages may hold other
    // data.
    const auto begin = (reinterpret_cast<uintptr_t>(room.data()) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<uintptr_t>(room.data()) + size) & ~(page - 1);
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
