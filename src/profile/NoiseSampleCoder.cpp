/*
 * Losslessly codes the 8-bit noise-sample planes that a profile carries and moves them in and out
 * of the profile. storeNoiseSample turns each plane into byte differences, codes them with a range
 * coder into a scratch block, and keeps exact-size copies in the profile. decodeNoiseSample runs
 * the same steps backwards into an image. Encoder and decoder each build a fresh model with the
 * same settings and update it after every symbol in the same order, so both models stay identical.
 * The cache and anchors in the model only shorten the walks over the counts.
 */
#include "profile/NoiseSampleCoder.h"

#include <algorithm>
#include <cstring>

#include "core/Allocator.h"
#include "image/Image.h"
#include "profile/NoiseProfile.h"

namespace {

constexpr uint32_t kTop = 1u << 24;    // the top byte of low is settled below this distance
constexpr uint32_t kBottom = 1u << 16; // smallest range kept between symbols

constexpr uint32_t kNoiseSymbols = 256;
constexpr uint32_t kNoiseIncrement = 4;
constexpr uint32_t kNoiseLimit = 0xFFFF;

// Absolute difference of two unsigned values, taken without wrapping below zero.
uint32_t distance(uint32_t a, uint32_t b) {
    return a > b ? a - b : b - a;
}

} // namespace

// ---- SymbolFrequencyModel ----

void SymbolFrequencyModel::init(uint32_t n, uint32_t increment, uint32_t limit, bool adaptive) {
    // Every count starts at 1, so the total starts at n. For the noise planes that is 256 symbols
    // and a total of 256.
    limit_ = std::min<uint32_t>(limit, 0xFFFF);
    n = std::clamp<uint32_t>(n, 1, 0xFFFF);
    counts_.assign(n, 1);
    total_ = n;
    increment_ = increment;
    adaptive_ = adaptive;
    cachedPosition_ = 0;
    cachedCumulative_ = 0;
    rebuildAnchors();
}

void SymbolFrequencyModel::rebuildAnchors() {
    const uint32_t n = symbolCount();
    // For n = 256 the anchors sit at 58, 128 and 170. The loop below keeps its running sum and
    // position from one anchor to the next, so it needs the positions in ascending order, which
    // these fractions give.
    anchorPosition_[0] = n * 5 / 22;
    anchorPosition_[1] = n / 2;
    anchorPosition_[2] = n * 2 / 3;
    uint32_t sum = 0;
    uint32_t s = 0;
    for (int k = 0; k < 3; ++k) {
        for (; s < anchorPosition_[k]; ++s) sum += counts_[s];
        anchorCumulative_[k] = sum;
    }
}

uint32_t SymbolFrequencyModel::cumulative(uint32_t s) {
    const uint32_t n = symbolCount();
    s = std::min(s, n);
    uint32_t cum;
    // Walk from whichever known position is nearest: the start, the cached position or the end.
    const uint32_t fromCache = distance(s, cachedPosition_);
    // For example, with n = 256 and the cache at 200, s = 10 walks 10 counts up from the start,
    // and s = 250 walks 6 counts down from the total.
    if (s <= fromCache && s <= n - s) {
        cum = 0;
        for (uint32_t i = 0; i < s; ++i) cum += counts_[i];
    } else if (n - s < fromCache) {
        cum = total_;
        for (uint32_t i = s; i < n; ++i) cum -= counts_[i];
    } else {
        cum = cachedCumulative_;
        for (uint32_t i = cachedPosition_; i < s; ++i) cum += counts_[i];
        for (uint32_t i = s; i < cachedPosition_; ++i) cum -= counts_[i];
    }
    cachedPosition_ = s;
    cachedCumulative_ = cum;
    return cum;
}

uint32_t SymbolFrequencyModel::find(uint32_t v, uint32_t* cum) {
    const uint32_t n = symbolCount();
    // Known (position, cumulative) pairs: the start, the end, the cache and the three anchors. Take the
    // nearest one at or below v and the nearest one above it, and walk from the closer of the two.
    uint32_t lowPos = 0, lowCum = 0;
    uint32_t highPos = n, highCum = total_;
    auto consider = [&](uint32_t p, uint32_t c) {
        if (c <= v) {
            if (c > lowCum || (c == lowCum && p > lowPos)) lowPos = p, lowCum = c;
        } else if (c < highCum) {
            highPos = p, highCum = c;
        }
    };
    consider(cachedPosition_, cachedCumulative_);
    for (int k = 0; k < 3; ++k) consider(anchorPosition_[k], anchorCumulative_[k]);

    uint32_t p, c;
    // Every count is at least 1, so the cumulative sums rise strictly. Either walk therefore stops
    // at the one symbol whose span holds v.
    if (v - lowCum <= highCum - v) {
        p = lowPos;
        c = lowCum;
        while (p + 1 < n && c + counts_[p] <= v) c += counts_[p++];
    } else {
        p = highPos;
        c = highCum;
        while (p > 0 && c > v) c -= counts_[--p];
    }
    cachedPosition_ = p;
    cachedCumulative_ = c;
    *cum = c;
    return p;
}

void SymbolFrequencyModel::update(uint32_t s) {
    if (!adaptive_ || s >= symbolCount()) return;
    counts_[s] += increment_;
    // The count has already grown but the total has not, so the sum is rebuilt from the halved
    // counts. With a limit of 0xFFFF, a total of 65533 plus 4 triggers it. A count of 5 becomes 3
    // and a count of 1 stays 1.
    if (total_ + increment_ > limit_) {
        // Halving rounds up, so no count ever drops to 0.
        uint32_t sum = 0;
        for (uint32_t& c : counts_) {
            c -= c / 2;
            sum += c;
        }
        total_ = sum;
        cachedPosition_ = 0;
        cachedCumulative_ = 0;
        rebuildAnchors();
        return;
    }
    total_ += increment_;
    // Only cached sums that lie above s include its count, so only those grow.
    if (s < cachedPosition_) cachedCumulative_ += increment_;
    for (int k = 0; k < 3; ++k) {
        if (s < anchorPosition_[k]) anchorCumulative_[k] += increment_;
    }
}

// ---- RangeEncoder ----

void RangeEncoder::start(uint8_t* out, int64_t capacity) {
    low = 0;
    range = 0xFFFFFFFF;
    bytesWritten = 0;
    error = 0;
    position_ = out;
    // With no buffer or no capacity, end equals start and the first put already reports a full
    // output.
    end_ = out && capacity > 0 ? out + capacity : out;
}

// A dropped byte is not counted in bytesWritten, and coding goes on. The caller learns of the loss
// only through error.
void RangeEncoder::put(uint32_t byte) {
    if (position_ == end_) {
        error = 2;
        return;
    }
    *position_++ = static_cast<uint8_t>(byte);
    ++bytesWritten;
}

void RangeEncoder::normalise() {
    for (;;) {
        // This stops once the top bytes of low and low+range differ while the range is still at
        // least 2^16. Otherwise the range is cut to the distance from low to the next multiple of
        // 2^16, which fixes the top byte without any carry.
        if ((low ^ (low + range)) >= kTop) {
            if (range >= kBottom) break;
            // Carry-less: shrink the range so that it ends on the next byte boundary.
            range = (0u - low) & (kBottom - 1);
        }
        put(low >> 24);
        low <<= 8;
        range <<= 8;
    }
}

void RangeEncoder::encode(SymbolFrequencyModel& model, uint32_t symbol) {
    // After normalising, the range is at least 2^16 and the total at most 0xFFFF, so r is normally
    // at least 1. The check guards the case where it is 0.
    const uint32_t r = model.total() ? range / model.total() : 0;
    if (symbol >= model.symbolCount() || r == 0) {
        error = 1;
        return;
    }
    low += model.cumulative(symbol) * r;
    range = r * model.count(symbol);
    normalise();
    // The model is updated only after the symbol is coded. The decoder updates after decoding, so
    // both sides see the same counts.
    model.update(symbol);
}

void RangeEncoder::finish() {
    // These four bytes fill the decoder's initial four-byte code window at the end of the stream.
    for (int i = 0; i < 4; ++i) {
        put(low >> 24);
        low <<= 8;
    }
}

// ---- RangeDecoder ----

void RangeDecoder::start(const uint8_t* in, int64_t length) {
    low = 0;
    range = 0xFFFFFFFF;
    bytesRead = 0;
    error = 0;
    position_ = in;
    end_ = in && length > 0 ? in + length : in;
    code = 0;
    // This mirrors finish: code starts as the first four bytes, most significant first.
    for (int i = 0; i < 4; ++i) code = (code << 8) | next();
}

uint32_t RangeDecoder::next() {
    if (position_ == end_) {
        error = 2;
        return 0;
    }
    ++bytesRead;
    return *position_++;
}

int32_t RangeDecoder::decode(SymbolFrequencyModel& model) {
    const uint32_t total = model.total();
    const uint32_t r = total ? range / total : 0;
    // v is code's position inside the current range, scaled to the model's total. When r is 0, v
    // is set to total so that the check below reports an error.
    const uint32_t v = r ? (code - low) / r : total;
    if (v >= total) {
        error = 1;
        return -1;
    }
    uint32_t cum;
    const uint32_t s = model.find(v, &cum);
    low += cum * r;
    range = r * model.count(s);
    // This repeats the encoder's normalise step for step, shifting in one input byte wherever the
    // encoder put one out.
    for (;;) {
        if ((low ^ (low + range)) >= kTop) {
            if (range >= kBottom) break;
            range = (0u - low) & (kBottom - 1);
        }
        code = (code << 8) | next();
        low <<= 8;
        range <<= 8;
    }
    model.update(s);
    return static_cast<int32_t>(s);
}

// ---- Planes ----

int64_t encodeNoisePlane(const uint8_t* plane, int64_t m, uint8_t* out, int64_t capacity, int32_t* error) {
    SymbolFrequencyModel model;
    model.init(kNoiseSymbols, kNoiseIncrement, kNoiseLimit, true);
    RangeEncoder encoder;
    encoder.start(out, capacity);
    if (plane && m >= 1) {
        encoder.encode(model, plane[0]);
        // Differences are taken mod 256. Samples 10, 12, 11 code as 10, 2, 255, and the decoder's
        // mod-256 running sum restores them.
        for (int64_t i = 1; i < m; ++i) encoder.encode(model, static_cast<uint8_t>(plane[i] - plane[i - 1]));
        encoder.finish();
    }
    if (error) *error = encoder.error;
    return encoder.bytesWritten;
}

void decodeNoisePlane(const uint8_t* coded, int64_t length, uint8_t* plane, int64_t m) {
    if (!plane || m < 1) return;
    SymbolFrequencyModel model;
    model.init(kNoiseSymbols, kNoiseIncrement, kNoiseLimit, true);
    RangeDecoder decoder;
    decoder.start(coded, length);
    // A value outside the model decodes as -1, which the running sum takes as 255.
    plane[0] = static_cast<uint8_t>(decoder.decode(model));
    for (int64_t i = 1; i < m; ++i) plane[i] = static_cast<uint8_t>(decoder.decode(model) + plane[i - 1]);
}

// ---- The profile's noise sample ----

void NoiseProfile::storeNoiseSample(NoiseProfile& profile, const Image& image) {
    profile.dropNoiseSample();

    const int64_t w = image.width;
    const int64_t h = image.height;
    // An image that is missing or larger than 512 on a side leaves the profile without a sample,
    // since the old one was already dropped.
    if (!image.allocated || !image.planes[0] || w < 1 || h < 1 || w > kMaxSampleSide || h > kMaxSampleSide) {
        return;
    }
    const int64_t m = w * h;

    // The scratch holds exactly what the reader accepts: a plane that overflows it is not stored at all
    // (a cut plane would decode to garbage), and a file written from the profile always loads again.
    auto* scratch = static_cast<uint8_t*>(Malloc(kMaxCodedPlaneBytes, kNoiseSampleTag));
    Image planes8;
    // The planes are coded from an 8-bit copy of the image.
    image.copyRect(0, 0, w, h, planes8, kDepth8u);

    uint8_t* coded[3] = {nullptr, nullptr, nullptr};
    int32_t sizes[3] = {0, 0, 0};
    bool fits = true;
    for (int k = 0; k < 3 && fits; ++k) {
        int32_t error = 0;
        const int64_t size = encodeNoisePlane(static_cast<const uint8_t*>(planes8.planes[k]), m, scratch,
                                              kMaxCodedPlaneBytes, &error);
        // Error 2 means the coded plane overflowed the 262144-byte scratch.
        if (error != 0 || size < 1) {
            fits = false;
            break;
        }
        // The profile keeps an exact-size copy rather than the whole scratch block.
        coded[k] = static_cast<uint8_t*>(Malloc(size, kNoiseSampleTag));
        std::memcpy(coded[k], scratch, static_cast<size_t>(size));
        sizes[k] = static_cast<int32_t>(size);
    }
    Free(scratch);

    // A sample is stored with all three planes or not at all. Planes already coded are freed here.
    if (!fits) {
        for (uint8_t* p : coded) {
            if (p) Free(p);
        }
        return;
    }
    for (int k = 0; k < 3; ++k) {
        profile.samplePlanes[k] = coded[k];
        profile.samplePlaneSizes[k] = sizes[k];
    }
    profile.sampleWidth = static_cast<int32_t>(w);
    profile.sampleHeight = static_cast<int32_t>(h);
    profile.hasNoiseSample = 1;
    // The sample fields changed, so the checksum is refreshed.
    profile.refreshChecksum();
}

void NoiseProfile::decodeNoiseSample(const NoiseProfile& profile, Image& image) {
    image.release();
    const int64_t w = profile.sampleWidth;
    const int64_t h = profile.sampleHeight;
    // Out-of-range dimensions return here and leave the image released.
    if (w < 1 || h < 1 || w > kMaxSampleSide || h > kMaxSampleSide) return;
    image.allocate(w, h, kDepth8u, false, false, false);
    for (int k = 0; k < 3; ++k) {
        const uint8_t* coded = profile.samplePlanes[k];
        // A null plane or a negative stored size decodes from no input, so every byte the decoder
        // reads counts as 0.
        const int64_t length = coded ? std::max<int32_t>(profile.samplePlaneSizes[k], 0) : 0;
        decodeNoisePlane(coded, length, static_cast<uint8_t*>(image.planes[k]), w * h);
    }
    image.updateSignature();
}
