#include "core/Checksum.h"

#include <bit>
#include <cstring>
#include <utility>

namespace {

constexpr uint32_t kChecksumA = 0x8BF53910u;
constexpr uint32_t kChecksumB = 0x2C90FB3Du;
constexpr uint32_t kBlobSeed = 12041961u; // 0x00B7BEE9

inline uint32_t loadLE32(const unsigned char* p) {
    if constexpr (std::endian::native == std::endian::little) {
        uint32_t w;
        std::memcpy(&w, p, sizeof w); // an unaligned read, kept well defined by memcpy
        return w;
    } else {
        return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
    }
}

// One 8-byte unit, rearranged so that the chain from one unit to the next is short. With W = b + w1:
//   a' = (a + w0 + W) * 65537 + (W >> 16) = (a + w0) * 65537 + W + rotl(W, 16)
//   b' = (W + a') * 65537 + (a' >> 16)    = W * 65537 + a' + rotl(a', 16)
// because x * 65537 + (x >> 16) = x + (x << 16) + (x >> 16) = x + rotl(x, 16) modulo 2^32. The products
// only involve values known early, and the rotations are single instructions.
inline void mixUnit(uint32_t& a, uint32_t& b, uint32_t w0, uint32_t w1) {
    const uint32_t W = b + w1;
    a = (a + w0) * 65537u + W + std::rotl(W, 16);
    b = W * 65537u + a + std::rotl(a, 16);
}

inline uint32_t blobStep(uint32_t s, unsigned char c) {
    uint32_t t = s + c;
    if (t == 0) t = 100;
    const uint32_t lo = t & 0xFFFFu;
    const uint32_t hi = t >> 16;
    uint32_t A = hi + lo;
    A += (A & 0xFFu) << 8;
    A += lo >> 8;
    uint32_t B = lo + A;
    B += (B & 0xFFu) << 8;
    B += A >> 8;
    A += B;
    A += (A & 0xFFu) << 8;
    A += B >> 8;
    return A + (B << 16);
}

} // namespace

uint32_t checksum32(const void* data, int64_t n) {
    uint32_t a = kChecksumA;
    uint32_t b = kChecksumB;
    if (data == nullptr || n <= 0) return a + b;
    const auto* p = static_cast<const unsigned char*>(data);
    int64_t units = n >> 3;
    // Two units per step: the second unit's loads are issued early and the loop overhead halves. The units
    // are still mixed in order, so the result equals the unit-by-unit definition.
    for (; units >= 2; units -= 2, p += 16) {
        const uint32_t w0 = loadLE32(p), w1 = loadLE32(p + 4);
        const uint32_t w2 = loadLE32(p + 8), w3 = loadLE32(p + 12);
        mixUnit(a, b, w0, w1);
        mixUnit(a, b, w2, w3);
    }
    if (units != 0) {
        mixUnit(a, b, loadLE32(p), loadLE32(p + 4));
        p += 8;
    }
    for (int64_t i = 0, tail = n & 7; i < tail; ++i) {
        a += b + p[i];
        a = a * 65537u + (b >> 16);
        b += a;
        b = b * 65537u + (a >> 16);
    }
    return a + b;
}

uint32_t blobChecksum(const void* data, int64_t n) {
    uint32_t s = kBlobSeed;
    if (data == nullptr || n <= 0) return s;
    const auto* p = static_cast<const unsigned char*>(data);
    for (int64_t i = 0; i < n; ++i) s = blobStep(s, p[i]);
    return s;
}

uint32_t checksumString(const char* text) {
    uint32_t s = kBlobSeed;
    if (text == nullptr) return s;
    for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) s = blobStep(s, *p);
    return s;
}

void shuffledIndexTable(uint64_t* table, int64_t n) {
    if (table == nullptr || n <= 0) return;
    const auto count = static_cast<uint64_t>(n);
    const uint64_t mask = (uint64_t{1} << std::bit_width(count)) - 1; // bit_width(n) <= 63 here
    for (uint64_t i = 0; i < count; ++i) table[i] = i;
    uint32_t s = 123;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t j = (s & mask) % count;
        s = (((s >> 24) + (s + (s >> 16)) * 257u) << 16) + (s >> 16);
        std::swap(table[i], table[j]);
    }
}
