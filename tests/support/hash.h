// FNV-1a hashes of byte ranges: the tests and the show runner compare frames, tables and sound by
// them, so every one of them must compute the same value.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kFnv1a32Basis = 2166136261u;
constexpr uint64_t kFnv1a64Basis = 1469598103934665603ull;

// 32-bit FNV-1a of size bytes, going on from hash (the basis for a fresh hash).
inline uint32_t fnv1a32(const void* data, std::size_t size, uint32_t hash = kFnv1a32Basis) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

// 64-bit FNV-1a of size bytes, going on from hash (the basis for a fresh hash).
inline uint64_t fnv1a64(const void* data, std::size_t size, uint64_t hash = kFnv1a64Basis) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}
