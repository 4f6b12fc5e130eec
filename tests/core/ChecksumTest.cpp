#include "core/Checksum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

namespace {

// The checksum exactly as defined: one 8-byte unit at a time, words assembled byte by byte, x * 65537
// written as a multiplication.
uint32_t referenceChecksum32(const unsigned char* p, int64_t n) {
    uint32_t a = 0x8BF53910u;
    uint32_t b = 0x2C90FB3Du;
    auto word = [](const unsigned char* q) {
        return uint32_t{q[0]} | uint32_t{q[1]} << 8 | uint32_t{q[2]} << 16 | uint32_t{q[3]} << 24;
    };
    int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        b = b + word(p + i + 4);
        a = a + word(p + i) + b;
        a = a * 65537u + (b >> 16);
        b = b + a;
        b = b * 65537u + (a >> 16);
    }
    for (; i < n; ++i) {
        a = a + b + p[i];
        a = a * 65537u + (b >> 16);
        b = b + a;
        b = b * 65537u + (a >> 16);
    }
    return a + b;
}

std::vector<unsigned char> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<unsigned char> bytes(n);
    for (auto& b : bytes) b = static_cast<unsigned char>(rng());
    return bytes;
}

TEST(ChecksumTest, Checksum32KnownValues) {
    EXPECT_EQ(checksum32("", 0), 0xB886344Du);
    EXPECT_EQ(checksum32("abc", 3), 0x2C8B2D7Eu);
    // Nothing to read: a non-positive count or no data checksum an empty block.
    EXPECT_EQ(checksum32(nullptr, 0), 0xB886344Du);
    EXPECT_EQ(checksum32("abc", -1), 0xB886344Du);
    EXPECT_EQ(checksum32(nullptr, 16), 0xB886344Du);
}

// Every split between the unit loop, the paired-unit loop and the byte tail (7, 8, 9, 16, ... bytes),
// read from every alignment.
TEST(ChecksumTest, Checksum32MatchesUnitByUnitDefinition) {
    const auto bytes = randomBytes(4096 + 8, 0xC0FFEEu);
    for (int64_t n = 0; n <= 80; ++n) {
        for (int offset = 0; offset < 8; ++offset) {
            const unsigned char* p = bytes.data() + offset;
            ASSERT_EQ(checksum32(p, n), referenceChecksum32(p, n)) << "n=" << n << " offset=" << offset;
        }
    }
    for (int64_t n : {1023, 1024, 1025, 4095, 4096}) {
        const unsigned char* p = bytes.data() + 3;
        EXPECT_EQ(checksum32(p, n), referenceChecksum32(p, n)) << "n=" << n;
    }
}

TEST(ChecksumTest, Checksum32SeesEveryByte) {
    for (int n : {7, 16, 37}) {
        auto bytes = randomBytes(static_cast<size_t>(n), 7u + static_cast<uint32_t>(n));
        const uint32_t original = checksum32(bytes.data(), n);
        for (int i = 0; i < n; ++i) {
            for (unsigned char flip : {0x01, 0x80}) {
                bytes[i] ^= flip;
                EXPECT_NE(checksum32(bytes.data(), n), original) << "n=" << n << " byte " << i;
                bytes[i] ^= flip;
            }
        }
    }
}

TEST(ChecksumTest, BlobChecksum) {
    EXPECT_EQ(blobChecksum("", 0), 12041961u);
    EXPECT_EQ(blobChecksum(nullptr, 5), 12041961u);
    EXPECT_EQ(blobChecksum("abc", 3), 0xEDBD8305u);
    // "+_[7" leaves the state at 0xFFFFFFAE, so the next byte 'R' (82) wraps s + c to 0. The step then
    // continues with t = 100, whose result does not depend on the state before: 0x2D2E22BD (it would be 0
    // without the substitution).
    EXPECT_EQ(blobChecksum("+_[7R", 5), 0x2D2E22BDu);
}

TEST(ChecksumTest, ChecksumString) {
    EXPECT_EQ(checksumString(nullptr), 12041961u);
    EXPECT_EQ(checksumString(""), 12041961u);
    EXPECT_EQ(checksumString("abc"), 0xEDBD8305u);
    EXPECT_EQ(checksumString("+_[7R"), 0x2D2E22BDu);
    // Bytes above 0x7F count as unsigned, as in blobChecksum.
    const char text[] = "Caf\xC3\xA9 \xFF";
    EXPECT_EQ(checksumString(text), blobChecksum(text, static_cast<int64_t>(std::strlen(text))));
}

TEST(ChecksumTest, ShuffledIndexTableKnownOrders) {
    struct Case {
        int64_t n;
        std::vector<uint64_t> expected;
    };
    const Case cases[] = {
        {1, {0}},
        {4, {1, 3, 2, 0}},
        {5, {1, 2, 4, 3, 0}},
        {8, {1, 2, 0, 6, 7, 3, 5, 4}},
    };
    for (const auto& c : cases) {
        std::vector<uint64_t> table(static_cast<size_t>(c.n), 99);
        shuffledIndexTable(table.data(), c.n);
        EXPECT_EQ(table, c.expected) << "n=" << c.n;
    }
}

TEST(ChecksumTest, ShuffledIndexTableIsARepeatablePermutation) {
    for (int64_t n : {3, 100, 1000, 4097}) {
        std::vector<uint64_t> table(static_cast<size_t>(n));
        shuffledIndexTable(table.data(), n);
        std::vector<uint64_t> again(table.size());
        shuffledIndexTable(again.data(), n);
        EXPECT_EQ(table, again);
        std::vector<uint64_t> sorted = table;
        std::sort(sorted.begin(), sorted.end());
        std::vector<uint64_t> identity(table.size());
        std::iota(identity.begin(), identity.end(), uint64_t{0});
        EXPECT_EQ(sorted, identity) << "n=" << n;
        EXPECT_NE(table, identity) << "n=" << n;
    }
}

TEST(ChecksumTest, ShuffledIndexTableWithoutEntriesWritesNothing) {
    uint64_t table[2] = {77, 88};
    shuffledIndexTable(table, 0);
    shuffledIndexTable(table, -3);
    EXPECT_EQ(table[0], 77u);
    EXPECT_EQ(table[1], 88u);
}

} // namespace
