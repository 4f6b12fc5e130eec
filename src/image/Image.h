// The planar picture of the whole system: three colour planes (R, G, B) and an optional alpha plane of
// width × height samples, all of one depth. Rows are packed (stride = width × bytes per sample), planes
// come from the program allocator (32-byte aligned) unless attached from outside.
//
// Change keys: `signature` is a 32-bit key computed from the sample bytes (0 = never computed, 1 = all
// planes cleared to zero); the range cache (rangeMin/rangeMax) is valid only while rangeSignature equals
// signature. Whoever changes samples calls updateSignature (or clear) afterwards.
//
// Positions, rectangles and sizes passed to the members are not validated: callers keep them inside the
// image (pixelAt, copyRect) and pass arrays of the sizes stated. An Image has no lock; one thread changes
// it at a time.
#pragma once

#include <cstdint>

class GrowingMemoryStack;

// Depth kinds: 0 = 8-bit, 1 = 16-bit, 2 = 32-bit float (nominally on the 0..255 scale).
enum ImageDepth : int32_t { kDepth8u = 0, kDepth16u = 1, kDepth32f = 2 };

// Scan types: 0 progressive; 1 and 2 interlaced labels; 3 the two fields stored one after the other.
enum ImageScanType : int32_t {
    kScanProgressive = 0,
    kScanInterlaced1 = 1,
    kScanInterlaced2 = 2,
    kScanFields = 3
};

// Gamma kinds: 0 samples as supplied; 1 linear; 2 square-root encoded (float images only).
enum ImageGamma : int32_t { kGammaAsSupplied = 0, kGammaLinear = 1, kGammaSqrt = 2 };

// Bytes per sample by depth kind.
inline constexpr int64_t kBytesPerSample[3] = {1, 2, 4};

// Caller tag of every plane allocation (1 asks for a quiet failure instead).
inline constexpr uint32_t kImagePlaneTag = 0x90F4AC53;

// Signature of an image cleared to zero; a computed signature is never 0 or 1.
inline constexpr uint32_t kClearedSignature = 1;

// 16-bit samples reach the 0..255 float scale by this factor (1/257: 65535 -> 255, 257 -> 1).
inline constexpr float kSample16ToFloat = 0.0038910506f;

// Converts a rectangle of samples of one plane between depth kinds (strides in bytes): 8 <-> 16 bit by
// shifting 8 bits (255 -> 65280, 65535 -> 255), 16-bit to float by 1/257, float to 16-bit by 257; float to
// an integer kind rounds to nearest (ties to even), saturates, and maps NaN to 0. A depth kind outside
// 0..2 on either side converts nothing. Source and destination must not overlap.
void ConvertSampleRect(const void* src, int32_t srcDepth, int64_t srcStrideBytes, void* dst, int32_t dstDepth,
                       int64_t dstStrideBytes, int64_t width, int64_t height);

// The generator step shared by the signature sampler and the dither table.
constexpr uint32_t signatureStep(uint32_t x) {
    return (x >> 16) + ((((x >> 24) + 257u * (x + (x >> 16))) << 16));
}

class Image {
public:
    // An empty image: no planes, every field 0.
    Image();
    // Frees owned planes (never attached ones).
    virtual ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    // Planes of that shape, reusing the present ones when the new size is not larger and at least 90 %
    // of the present one in each dimension (and depth, mono, alpha and page-locking agree). With mayFail
    // a failed allocation leaves the image empty and returns false; without it the allocator's retry box
    // handles exhaustion. Labels, signature and range cache are left alone. depthKind must be 0..2.
    virtual bool allocate(int64_t width, int64_t height, int32_t depthKind, bool mono, bool alpha,
                          bool mayFail = false);
    // Frees owned planes; the image is left without planes (labels, depth and signature stay).
    virtual void release();

    // Wraps caller-owned planes (alpha may be null); the caller keeps them alive until release.
    bool attach(void* r, void* g, void* b, void* alpha, int64_t width, int64_t height, int32_t depthKind,
                bool mono);
    // Zero-fills every plane; signature 1.
    void clear();
    // Deep copy of planes, scan type, gamma kind, header-only flag and signature (not the range cache).
    void copyFrom(const Image& source);
    // The source's shape and labels with zero-filled planes.
    void initLike(const Image& source);
    // Bytes held by the planes (0 without planes).
    int64_t byteSize() const;
    // Recomputes `signature` from the colour planes (alpha never enters it). Small planes are summed
    // whole; planes above 32 KiB are sampled at a bounded number of 64-byte spots.
    void updateSignature();
    // Asks for page-locked (or ordinary) colour planes; the next allocate reallocates when the present
    // planes differ in that respect.
    void setPageLocked(bool pageLocked) { wantPageLocked = pageLocked; }

    // ---- Conversions and measurements ----

    // The rectangle (inside this image) of every plane into `destination`, newly shaped to
    // width × height of destinationDepth. Nothing happens without planes.
    void copyRect(int64_t x, int64_t y, int64_t width, int64_t height, Image& destination,
                  int32_t destinationDepth) const;
    // R, G and B (or R alone) as floats on the 0..255 scale into arrays of width × height.
    void toFloatRGB(float* r, float* g, float* b) const;
    void firstPlaneToFloat(float* out) const;
    // R, G, B, A of the pixel at (x, y), which must lie inside the image, on the 0..255 scale; A is 255
    // without an alpha plane.
    void pixelAt(int64_t x, int64_t y, float* r, float* g, float* b, float* a) const;
    // Float images only: from linear (1) to square-root encoded samples, sign(x)·sqrt(255·|x|), or back
    // (any other current kind), x·|x|/255. The alpha plane is not transformed. Recomputes the signature.
    void setGamma(int32_t target);
    // Progressive rows to stored fields (upper half even rows, lower half odd rows) and back; 1 and 2
    // relabel into each other only. Scratch of half a plane comes from `stack` (one push, one pop).
    void setScanType(int32_t target, GrowingMemoryStack& stack);
    // Area-average resampling of every plane into `destination` (another image; released and newly
    // allocated). Its signature and labels are left alone.
    void resampleTo(Image& destination, int64_t width, int64_t height) const;
    // The same for one float plane of this image's size into a width × height array.
    void resamplePlane(const float* source, float* destination, int64_t width, int64_t height) const;
    // Frees owned samples but keeps width, height, depth and mono describing the picture (headerOnly).
    void dropPixels();
    // Rescans the range of R, G and B (in the samples' own scale) when the signature has changed.
    void updateValueRange();
    // The smallest and largest sample over R, G and B (from the range cache).
    void valueRange(float* minimum, float* maximum);
    // Mean of R, G and B on the 0..255 scale into means[0..2]; nothing is written without samples.
    void channelMeans(float* means) const;
    // Per R, G, B into fractions[0..2]: the share of samples at the histogram peak when the channel is
    // piled up at one level or lopsided around it, else 0.
    void clippingFractions(float* fractions) const;

    bool hasAlpha() const { return planes[3] != nullptr; }
    // Samples are there to read: planes allocated, not dropped, and a size that is not empty.
    bool holdsPixels() const {
        return allocated && !headerOnly && planes[0] != nullptr && width > 0 && height > 0;
    }

    // Fields, in the record's order.
    float rangeMin[3];
    float rangeMax[3];
    uint32_t rangeSignature;
    bool external;
    bool pageLocked;
    bool wantPageLocked;
    void* planes[4]; // R, G, B, alpha; with mono R, G and B are one plane; alpha null when absent
    int64_t width;
    int64_t height;
    bool allocated;
    bool headerOnly;
    int64_t bytesPerSample;
    int32_t depthKind;
    bool mono;
    uint32_t signature;
    int32_t scanType;
    int32_t gammaKind;
};
