#include "data/SlotArray.h"

#ifndef RV_SLOTS_IN_STD_VECTOR

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace slot_array_detail {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
// Below this an array lives on the heap: a mapping of its own would waste most of a huge page.
constexpr size_t kMapFrom = kHugePage;
}   // namespace

void* Allocate(size_t bytes, size_t& mapped) {
    mapped = 0;
    if (bytes < kMapFrom) {
        void* p = std::calloc(1, bytes);
        if (!p) throw std::bad_alloc();
        return p;
    }
    // Whole huge pages, so the last one can be a huge page too.
    if (bytes > SIZE_MAX - kHugePage) throw std::bad_alloc();
    const size_t length = (bytes + kHugePage - 1) & ~(kHugePage - 1);
    // Huge pages need a start on a huge-page boundary: map one more and trim both ends.
    const size_t span = length + kHugePage;
    void* raw = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t aligned = (start + kHugePage - 1) & ~uintptr_t{kHugePage - 1};
    if (aligned > start) ::munmap(raw, aligned - start);
    if (const size_t tail = (start + span) - (aligned + length); tail != 0)
        ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    void* p = reinterpret_cast<void*>(aligned);
    // Only a hint: where the kernel offers no huge pages this changes nothing.
    (void)::madvise(p, length, MADV_HUGEPAGE);
    mapped = length;
    return p;
}

void Free(void* p, size_t mapped) noexcept {
    if (mapped != 0)
        ::munmap(p, mapped);
    else
        std::free(p);
}

}   // namespace slot_array_detail

#endif   // RV_SLOTS_IN_STD_VECTOR
