// Test rows placed so that the sanitizer sees every access past their end.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

// A zeroed row of exactly offset + n elements on a 16-byte boundary, used from element `offset` on:
// the sanitizer sees any access past the end, and an offset makes the row misaligned.
template <typename T> class Row {
public:
    Row(int64_t n, int offset = 0) : n_(n), offset_(offset), base_(allocate(n + offset)) {
        std::memset(base_, 0, static_cast<size_t>(n + offset) * sizeof(T));
    }
    Row(const Row& o) : Row(o.n_, o.offset_) {
        std::memcpy(data(), o.data(), static_cast<size_t>(n_) * sizeof(T));
    }
    Row& operator=(const Row&) = delete;
    ~Row() { ::operator delete (base_, std::align_val_t{16}); }

    T* data() { return base_ + offset_; }
    const T* data() const { return base_ + offset_; }
    T& operator[](int64_t i) { return data()[i]; }
    const T& operator[](int64_t i) const { return data()[i]; }
    int64_t size() const { return n_; }

private:
    static T* allocate(int64_t count) {
        return static_cast<T*>(
            ::operator new (std::max<int64_t>(count, 1) * sizeof(T), std::align_val_t{16}));
    }
    int64_t n_;
    int offset_;
    T* base_;
};
