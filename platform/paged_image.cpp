// Copies of memory in pages, shared with an earlier copy where they are equal.
#include "platform/paged_image.h"

#include <algorithm>
#include <cstring>

// Earlier pages are const and held by shared pointer, so sharing one copies nothing and either
// image may be destroyed first. Passing this image as its own `previous` shares nothing, as its
// pages are cleared first.
void PagedImage::save(const void* data, std::size_t size, const PagedImage* previous) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    size_ = size;
    pages_.clear();
    // Rounds up: 10000 bytes take three pages, of 4096, 4096 and 1808 bytes.
    pages_.reserve((size + kPageBytes - 1) / kPageBytes);
    for (std::size_t at = 0, index = 0; at < size; at += kPageBytes, ++index) {
        const std::size_t length = std::min(kPageBytes, size - at);
        if (previous != nullptr && index < previous->pages_.size()) {
            const std::shared_ptr<const Page>& earlier = previous->pages_[index];
            // Lengths are compared first, so that memcmp never reads past the end of a shorter
            // last page.
            if (earlier->size() == length &&
                std::memcmp(earlier->data(), bytes + at, length) == 0) {
                pages_.push_back(earlier);
                continue;
            }
        }
        pages_.push_back(std::make_shared<const Page>(bytes + at, bytes + at + length));
    }
}

void PagedImage::restore(void* data) const {
    auto* bytes = static_cast<uint8_t*>(data);
    std::size_t at = 0;
    for (const std::shared_ptr<const Page>& page : pages_) {
        std::memcpy(bytes + at, page->data(), page->size());
        at += page->size();
    }
}

std::size_t PagedImage::count_new_bytes(std::set<const void*>& seen) const {
    std::size_t bytes = 0;
    for (const std::shared_ptr<const Page>& page : pages_) {
        // Pages are told apart by address: equal contents held in two separate pages count twice.
        if (seen.insert(page.get()).second) bytes += page->size();
    }
    return bytes;
}
