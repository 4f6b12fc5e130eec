// Small, fast 32-bit checksums for damage detection and cache keys (none of them cryptographic),
// and the fixed pseudo-random index shuffle used to visit tiles in a scattered order.
#pragma once

#include <cstdint>

// Checksum of n bytes, read as 8-byte units of two little-endian words plus a byte tail.
// Reads each byte once and allocates nothing; the data need not be aligned.
// n <= 0 (or null data) checksums an empty block, 0xB886344D.
uint32_t checksum32(const void* data, int64_t n);

// Byte-wise checksum used for serialised profile blobs; an empty block (n <= 0 or null data)
// gives 12,041,961.
uint32_t blobChecksum(const void* data, int64_t n);

// blobChecksum over the bytes before the terminating NUL; null or "" gives 12,041,961.
uint32_t checksumString(const char* text);

// Fills table[0..n) with a permutation of 0..n-1 that is the same on every call.
// n <= 0 leaves the table untouched.
void shuffledIndexTable(uint64_t* table, int64_t n);
