// The noise-sample coder. The first byte picks what the rest of the input is:
//   0  plane width and height (two 16-bit values), then coded bytes to decode
//   1  output capacity (32-bit), then a plane to code and decode again
//   2  a profile's sample fields as a file may leave them: width and height (32-bit each), three
//      16-bit coded sizes, then the coded bytes, decoded through the profile
//   3  a frequency model's alphabet size (below 2048), increment, limit and adaptive flag, then
//      symbols (16-bit) to code and decode through it
// Decoding never reads or writes outside its buffers, and whatever codes without an error decodes to
// what was coded.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "FuzzSupport.h"
#include "core/Allocator.h"
#include "image/Image.h"
#include "profile/NoiseProfile.h"
#include "profile/NoiseSampleCoder.h"

namespace {

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    uint32_t u16() { return byte() | byte() << 8; }
    uint32_t u32() { return u16() | u16() << 16; }
    uint32_t byte() { return p_ < end_ ? *p_++ : 0; }
    // The rest of the input as an exactly sized block (empty input: a null pointer).
    std::unique_ptr<uint8_t[]> rest(int64_t* n) {
        *n = end_ - p_;
        if (*n == 0) return nullptr;
        auto block = std::make_unique<uint8_t[]>(static_cast<size_t>(*n));
        std::memcpy(block.get(), p_, static_cast<size_t>(*n));
        p_ = end_;
        return block;
    }
    std::unique_ptr<uint8_t[]> take(int64_t n) {
        n = std::min<int64_t>(n, end_ - p_);
        auto block = std::make_unique<uint8_t[]>(static_cast<size_t>(std::max<int64_t>(n, 1)));
        std::memcpy(block.get(), p_, static_cast<size_t>(n));
        p_ += n;
        return block;
    }
    int64_t left() const { return end_ - p_; }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

void decodePlane(Reader& in) {
    const int64_t w = (in.u16() & 255) + 1;
    const int64_t h = (in.u16() & 255) + 1;
    int64_t n = 0;
    auto coded = in.rest(&n);
    auto plane = std::make_unique<uint8_t[]>(static_cast<size_t>(w * h));
    decodeNoisePlane(coded.get(), n, plane.get(), w * h);
}

void roundTrip(Reader& in) {
    const uint32_t capacityWord = in.u32();
    int64_t m = 0;
    auto plane = in.rest(&m);
    if (m == 0) return;
    const int64_t capacity = capacityWord % (2 * m + 64);
    auto coded = std::make_unique<uint8_t[]>(static_cast<size_t>(std::max<int64_t>(capacity, 1)));
    int32_t error = -1;
    const int64_t n = encodeNoisePlane(plane.get(), m, coded.get(), capacity, &error);
    FUZZ_CHECK(n >= 0 && n <= capacity);
    FUZZ_CHECK(error == 0 || error == 2);
    if (error != 0) return;
    FUZZ_CHECK(n >= minCodedPlaneBytes(m));
    auto back = std::make_unique<uint8_t[]>(static_cast<size_t>(m));
    decodeNoisePlane(coded.get(), n, back.get(), m);
    FUZZ_CHECK(std::memcmp(back.get(), plane.get(), static_cast<size_t>(m)) == 0);
}

void decodeThroughProfile(Reader& in) {
    NoiseProfile profile;
    profile.sampleWidth = static_cast<int32_t>(in.u32());
    profile.sampleHeight = static_cast<int32_t>(in.u32());
    int64_t sizes[3];
    for (int64_t& s : sizes) s = in.u16();
    // Planes as the reader builds them: Malloc blocks of exactly their stored size, owned by the profile.
    for (int k = 0; k < 3; ++k) {
        sizes[k] = std::min(sizes[k], in.left());
        if (sizes[k] == 0) continue;
        auto bytes = in.take(sizes[k]);
        profile.samplePlanes[k] = static_cast<uint8_t*>(Malloc(sizes[k], kNoiseSampleTag));
        std::memcpy(profile.samplePlanes[k], bytes.get(), static_cast<size_t>(sizes[k]));
        profile.samplePlaneSizes[k] = static_cast<int32_t>(sizes[k]);
    }
    profile.hasNoiseSample = 1;
    Image image;
    NoiseProfile::decodeNoiseSample(profile, image);
    const bool inRange = profile.sampleWidth >= 1 && profile.sampleHeight >= 1 &&
                         profile.sampleWidth <= NoiseProfile::kMaxSampleSide &&
                         profile.sampleHeight <= NoiseProfile::kMaxSampleSide;
    FUZZ_CHECK(inRange == (image.planes[0] != nullptr));
    if (inRange) FUZZ_CHECK(image.width == profile.sampleWidth && image.height == profile.sampleHeight);
}

void modelRoundTrip(Reader& in) {
    // Alphabets above a few thousand symbols only make each run slower (a halving walks all counts).
    const uint32_t symbols = in.u16() % 2048;
    const uint32_t increment = in.u16();
    const uint32_t limit = in.u32();
    const bool adaptive = in.byte() & 1;
    std::vector<uint32_t> message;
    while (in.left() >= 2 && message.size() < 4096) message.push_back(in.u16() % (symbols + 2));

    SymbolFrequencyModel encoding;
    encoding.init(symbols, increment, limit, adaptive);
    const int64_t capacity = 4 * static_cast<int64_t>(message.size()) + 16;
    std::vector<uint8_t> coded(static_cast<size_t>(capacity));
    RangeEncoder encoder;
    encoder.start(coded.data(), capacity);
    std::vector<uint32_t> expected;
    for (uint32_t s : message) {
        const int32_t errorBefore = encoder.error;
        encoder.encode(encoding, s);
        if (s >= encoding.symbolCount()) {
            FUZZ_CHECK(encoder.error == 1);
            encoder.error = errorBefore;
            continue;
        }
        if (encoder.error != errorBefore) return; // the model cannot code it: nothing to compare
        expected.push_back(s);
    }
    encoder.finish();
    if (encoder.error != 0) return;
    FUZZ_CHECK(encoder.bytesWritten <= capacity);

    SymbolFrequencyModel decoding;
    decoding.init(symbols, increment, limit, adaptive);
    RangeDecoder decoder;
    decoder.start(coded.data(), encoder.bytesWritten);
    for (uint32_t s : expected) {
        const int32_t got = decoder.decode(decoding);
        FUZZ_CHECK(got == static_cast<int32_t>(s));
    }
    FUZZ_CHECK(decoding.total() == encoding.total());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    switch (in.byte() & 3) {
    case 0:
        decodePlane(in);
        break;
    case 1:
        roundTrip(in);
        break;
    case 2:
        decodeThroughProfile(in);
        break;
    case 3:
        modelRoundTrip(in);
        break;
    }
    return 0;
}
