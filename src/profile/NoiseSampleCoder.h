// Lossless coder of the noise-sample planes kept in noise profiles: byte differences along the plane,
// coded with an adaptive order-0 carry-less range coder. The coded bytes are part of the profile files,
// so every step here is fixed bit for bit; the search aids of the model change speed, never results.
#pragma once

#include <cstdint>
#include <vector>

// Largest coded plane the profile reader accepts; the writer never stores a larger one.
inline constexpr int64_t kMaxCodedPlaneBytes = 262144;

// The fewest bytes any writer stores for a plane of m >= 1 samples: the coder always closes with four
// bytes, except that older writers cut planes to a scratch of 1.1·m bytes (single precision), which
// for m <= 3 is smaller. A stored plane shorter than this is damaged.
inline int64_t minCodedPlaneBytes(int64_t m) {
    const int64_t scratch = static_cast<int64_t>(1.1f * static_cast<float>(m));
    return scratch < 4 ? scratch : 4;
}

// Adaptive symbol frequencies over an alphabet of n symbols.
class SymbolFrequencyModel {
public:
    // n symbols with count 1 each; increment is added to a symbol's count after it is coded; the table
    // is halved when the total would exceed limit. n is taken as at least 1 and limit as at most 0xFFFF
    // (larger totals would let the coder's range step reach zero).
    void init(uint32_t n, uint32_t increment, uint32_t limit, bool adaptive);

    uint32_t symbolCount() const { return static_cast<uint32_t>(counts_.size()); }
    uint32_t total() const { return total_; }
    uint32_t count(uint32_t symbol) const { return counts_[symbol]; }
    // Sum of the counts of the symbols below s (s <= n).
    uint32_t cumulative(uint32_t s);
    // The symbol s with cumulative(s) <= v < cumulative(s) + count(s); v must be below the total.
    // Its cumulative count goes to *cum.
    uint32_t find(uint32_t v, uint32_t* cum);
    // count[s] += increment, halving the table when the total would pass the limit.
    void update(uint32_t s);

private:
    // Partial sums at three fixed points of the alphabet, rebuilt after each halving.
    void rebuildAnchors();

    std::vector<uint32_t> counts_;
    uint32_t total_ = 0;
    uint32_t increment_ = 4;
    uint32_t limit_ = 0xFFFF;
    bool adaptive_ = true;
    // Last position looked up and its cumulative count.
    uint32_t cachedPosition_ = 0;
    uint32_t cachedCumulative_ = 0;
    uint32_t anchorPosition_[3] = {};
    uint32_t anchorCumulative_[3] = {};
};

class RangeEncoder {
public:
    // A fresh encoder writing into out[0..capacity).
    void start(uint8_t* out, int64_t capacity);
    // Codes one symbol; a symbol not below the alphabet size sets error 1 and codes nothing.
    void encode(SymbolFrequencyModel& model, uint32_t symbol);
    // The four bytes of low, most significant first.
    void finish();

    uint32_t low = 0;
    uint32_t range = 0xFFFFFFFF;
    int64_t bytesWritten = 0;
    int32_t error = 0; // 1 symbol outside the model, 2 output full (bytes dropped)

private:
    void put(uint32_t byte);
    void normalise();

    uint8_t* position_ = nullptr;
    uint8_t* end_ = nullptr;
};

class RangeDecoder {
public:
    // A fresh decoder on in[0..length); missing input bytes read as 0.
    void start(const uint8_t* in, int64_t length);
    // The next symbol, or -1 (state unchanged, error 1) when the coded value falls outside the model.
    int32_t decode(SymbolFrequencyModel& model);

    uint32_t low = 0;
    uint32_t code = 0;
    uint32_t range = 0xFFFFFFFF;
    int64_t bytesRead = 0;
    int32_t error = 0; // 1 value outside the model, 2 input ran out

private:
    uint32_t next();

    const uint8_t* position_ = nullptr;
    const uint8_t* end_ = nullptr;
};

// Codes plane[0..m) (m >= 1) into out[0..capacity) and returns the number of bytes written. Bytes that
// do not fit are dropped; *error (when given) is then 2, else 0.
int64_t encodeNoisePlane(const uint8_t* plane, int64_t m, uint8_t* out, int64_t capacity,
                         int32_t* error = nullptr);

// Decodes m bytes into plane from coded[0..length). Damaged input gives wrong values, never a read or
// write outside the buffers.
void decodeNoisePlane(const uint8_t* coded, int64_t length, uint8_t* plane, int64_t m);
