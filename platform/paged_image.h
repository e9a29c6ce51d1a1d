// A copy of a block of memory in pages, of which those equal to the same page of an earlier copy
// are shared with it: copies of a state that changes little from one to the next cost little.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

class PagedImage {
public:
    static constexpr std::size_t kPageBytes = 4096;

    // Copies `size` bytes at `data`, sharing the pages that equal those of `previous` (a copy of
    // the same block, or nullptr).
    void save(const void* data, std::size_t size, const PagedImage* previous);
    // Writes the copy back at `data` (size() bytes).
    void restore(void* data) const;
    std::size_t size() const { return size_; }
    // Bytes of the pages not in `seen` yet, which are then added to it: the memory that a set of
    // copies holds, each shared page counted once.
    std::size_t count_new_bytes(std::set<const void*>& seen) const;

private:
    using Page = std::vector<uint8_t>;
    std::size_t size_ = 0;
    std::vector<std::shared_ptr<const Page>> pages_;
};
