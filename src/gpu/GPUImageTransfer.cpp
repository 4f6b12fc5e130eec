/*
 * Moves image planes between host rows and packed device planes, turning host samples into floats
 * on the way up and floats into host samples, plain or dithered, on the way down. Each public
 * entry point returns on empty sizes, builds a Transfer for the calling thread, and checks the
 * pixel type, sizes and host row length it needs before queuing anything. ToFloat and FromFloat
 * check their offsets when constructed and launch only on run(), so a conversion's checks come
 * before its copy. Non-float samples pass through the device staging buffer. Padded host rows use
 * rectangle copies where the interface has them and are otherwise repacked through a host staging
 * buffer, and downloads synchronise before the host reads it.
 */
#include "gpu/GPUImageTransfer.h"

#include "gpu/GPUOperationLaunch.h"
#include "image/Image.h"

namespace {

using gpulaunch::kBytes;
using gpulaunch::kInt32Max;
using gpulaunch::kWords; // also four 8-bit samples
// The dithered conversions count samples up to the plane rounded up to 16 in signed 32 bits.
constexpr int64_t kMaxPlaneSamples = kInt32Max - 15;

// Access units of the conversion kernels' buffers beyond bytes and words, as shifts of a byte offset.
constexpr int kPairs = 3; // four 16-bit samples
constexpr int kQuads = 4; // four floats

// The calling thread's interface, math kernel set and launch limits, and the checks every transfer needs.
class Transfer : public GPUOperationLaunch<GPUMathAPI> {
public:
    explicit Transfer(const char* operation) : GPUOperationLaunch(operation, mathKernelTable) {
        // Every copy and synchronisation goes through this interface object, so a missing one is
        // refused as gekNotInitialized before any size is checked.
        gpu_ = gpuApiObject(api());
        if (gpu_ == nullptr) refuse(gekNotInitialized);
    }

    GPUApi* gpu() const { return gpu_; }

    // Bytes per sample of a host pixel type.
    int64_t sampleBytes(int32_t pixelType) const {
        // Types outside kDepth8u..kDepth32f are refused before the table is indexed, which keeps
        // the lookup in range.
        if (pixelType < kDepth8u || pixelType > kDepth32f) refuse(gekNotSupported);
        return kBytesPerSample[pixelType];
    }
    // A width x height plane (both at least 1) the conversions can count in 32 bits.
    void plane(int64_t width, int64_t height) const {
        // Each side is checked before the division, so width * height never has to be formed;
        // height is at least 1 here because callers have already refused empty or out-of-tile
        // sizes.
        if (width > kMaxPlaneSamples || height > kMaxPlaneSamples || width > kMaxPlaneSamples / height)
            refuse(gekNotSupported);
    }
    void rowBytes(int64_t hostRowBytes, int64_t width, int64_t bytes) const {
        // Longer rows are padded rows, which need a rectangle copy or a repack.
        if (hostRowBytes < width * bytes) refuse(gekNotSupported);
    }
    // Transfers also refuse a start before the allocation.
    GPUOffsetType offset(const GPUBuffer& buffer, int unitShift) const {
        // A negative byte offset is refused here, before the base turns it into kernel units.
        if (buffer.byteOffset() < 0) refuse(gekNotSupported);
        return GPUOperationLaunch::offset(buffer, unitShift);
    }
    void* staging(void* host) const {
        // A host staging buffer is used only on the repacking paths, so callers check it just
        // where they take one.
        if (host == nullptr) refuse(gekNotSupported);
        return host;
    }

private:
    GPUApi* gpu_ = nullptr;
};

// Groups of min(items, limit of the conversions) covering `items` items of four samples.
void geometry(const Transfer& t, int64_t samples, GPUDim3& grid, GPUDim3& block, int32_t& items) {
    // Each item is four samples, rounded up: 10 samples make 3 items.
    const int64_t count = (samples + 3) / 4;
    const gpulaunch::Geometry g = gpulaunch::line(count, t.limits().groupC9f88f1);
    grid = g.grid;
    block = g.block;
    // The cast cannot wrap, since the plane checks keep the sample count below 2^31 - 15.
    items = static_cast<int32_t>(count);
}

// Host samples in a raw device plane to float: checked when made, launched by run().
class ToFloat {
public:
    ToFloat(const Transfer& t, int32_t pixelType, const GPUBuffer& raw, const GPUBuffer& destination,
            int64_t samples)
        : t_(t), pixelType_(pixelType), raw_(raw.handle), destination_(destination.handle) {
        // 8-bit raw samples are read four to a 4-byte word; the other host types go to F9ak18l in
        // 8-byte units of four 16-bit samples, and floats are written four at a time.
        rawOffset_ = t.offset(raw, pixelType == kDepth8u ? kWords : kPairs);
        destinationOffset_ = t.offset(destination, kQuads);
        geometry(t, samples, grid_, block_, items_);
    }
    void run() const {
        if (pixelType_ == kDepth8u)
            t_.set().C9f88f1(grid_, block_, raw_, rawOffset_, destination_, destinationOffset_, items_);
        else
            t_.set().F9ak18l(grid_, block_, raw_, rawOffset_, destination_, destinationOffset_, items_);
    }

private:
    const Transfer& t_;
    int32_t pixelType_;
    uint64_t raw_, destination_;
    GPUOffsetType rawOffset_ = 0, destinationOffset_ = 0;
    GPUDim3 grid_, block_;
    int32_t items_ = 0;
};

// A packed width x height float plane to host samples in the GPU staging buffer, plain or dithered (the
// dither pattern laid over this plane from its first sample): checked when made, launched by run().
class FromFloat {
public:
    FromFloat(const Transfer& t, int32_t pixelType, const GPUBuffer& source, const GPUBuffer& staging,
              const GPUBuffer& table, int64_t width, int64_t height, bool dither)
        : t_(t), eight_(pixelType == kDepth8u), dither_(dither), source_(source.handle),
          staging_(staging.handle), table_(table.handle), width_(static_cast<int32_t>(width)),
          height_(static_cast<int32_t>(height)) {
        // The dithered kernels address single samples (a float word, a byte or a 16-bit value, and
        // a table word) and get width and height instead of an item count; the plain kernels move
        // four samples per unit.
        if (dither) {
            sourceOffset_ = t.offset(source, kWords);
            stagingOffset_ = t.offset(staging, eight_ ? kBytes : 1);
            tableOffset_ = t.offset(table, kWords);
        } else {
            sourceOffset_ = t.offset(source, kQuads);
            stagingOffset_ = t.offset(staging, eight_ ? kWords : kPairs);
        }
        // Both forms share the four-samples-per-item geometry.
        geometry(t, width * height, grid_, block_, items_);
    }
    void run() const {
        GPUMathAPI& k = t_.set();
        if (dither_ && eight_)
            k.kfF8Eio(grid_, block_, source_, sourceOffset_, staging_, stagingOffset_, table_, tableOffset_,
                      width_, height_);
        else if (dither_)
            k.Fh18vka(grid_, block_, source_, sourceOffset_, staging_, stagingOffset_, table_, tableOffset_,
                      width_, height_);
        else if (eight_)
            k.Via91F9(grid_, block_, source_, sourceOffset_, staging_, stagingOffset_, items_);
        else
            k.Xla9qj3(grid_, block_, source_, sourceOffset_, staging_, stagingOffset_, items_);
    }

private:
    const Transfer& t_;
    bool eight_, dither_;
    uint64_t source_, staging_, table_;
    int32_t width_, height_;
    GPUOffsetType sourceOffset_ = 0, stagingOffset_ = 0, tableOffset_ = 0;
    GPUDim3 grid_, block_;
    int32_t items_ = 0;
};

const uint8_t* advance(const void* base, int64_t bytes) {
    return static_cast<const uint8_t*>(base) + bytes;
}

// Packed host samples into a raw or float device plane (no conversion).
void copyPacked(const Transfer& t, const void* host, const GPUBuffer& destination, int64_t bytes) {
    memcpyHtoDBuffer(t.gpu(), host, destination, static_cast<uint64_t>(bytes));
}

// Host rows into a packed device plane: a rectangle copy.
void copyRows(const Transfer& t, const void* host, int64_t hostRowBytes, const GPUBuffer& destination,
              int64_t rowBytes, int64_t rows) {
    // Device rows are packed, so the device pitch equals the copied row width while the host pitch
    // skips each row's padding. Example: 100 8-bit samples in 128-byte host rows copy 100 bytes
    // per row into a 100-byte pitch.
    const auto pitch = static_cast<uint64_t>(rowBytes);
    memcpyHtoDRectBuffer(t.gpu(), host, 0, 0, static_cast<uint64_t>(hostRowBytes), destination, 0, 0, pitch,
                         pitch, static_cast<uint64_t>(rows));
}

void uploadPacked(const Transfer& t, const void* packed, int32_t pixelType, const GPUBuffer& gpuStaging,
                  const GPUBuffer& destination, int64_t width, int64_t height) {
    const int64_t bytes = width * height * t.sampleBytes(pixelType);
    // Float samples need no conversion and go straight into the destination.
    if (pixelType == kDepth32f) {
        copyPacked(t, packed, destination, bytes);
        return;
    }
    // Built before the copy so a bad staging or destination offset is refused before any bytes
    // move; run() is queued after the copy and converts what it left in gpuStaging.
    const ToFloat convert(t, pixelType, gpuStaging, destination, width * height);
    copyPacked(t, packed, gpuStaging, bytes);
    convert.run();
}

void uploadPlane(const Transfer& t, const void* host, int32_t pixelType, int64_t hostRowBytes,
                 void* hostStaging, const GPUBuffer& gpuStaging, const GPUBuffer& destination, int64_t width,
                 int64_t height) {
    const int64_t b = t.sampleBytes(pixelType);
    t.plane(width, height);
    t.rowBytes(hostRowBytes, width, b);
    // Only when a host row is exactly width samples long can one linear copy move the plane.
    const bool packed = hostRowBytes == width * b;
    if (!packed && !t.gpu()->rectCopyHtoDSupported()) {
        // Without rectangle copies the rows are packed on the host first.
        void* staging = t.staging(hostStaging);
        // The temporary exists only for its offset checks, so a bad offset is refused before the
        // host repack.
        if (pixelType != kDepth32f) (void)ToFloat{t, pixelType, gpuStaging, destination, width * height};
        // Same type in and out: this only drops the row padding into width * b byte rows in the
        // host staging buffer, which uploadPacked then sends as a packed plane.
        ConvertSampleRect(host, pixelType, hostRowBytes, staging, pixelType, width * b, width, height);
        uploadPacked(t, staging, pixelType, gpuStaging, destination, width, height);
        return;
    }
    if (pixelType == kDepth32f) {
        if (packed)
            copyPacked(t, host, destination, width * height * b);
        else
            copyRows(t, host, hostRowBytes, destination, width * b, height);
        return;
    }
    // Checked before either copy, then queued after it so it converts what the copy placed in
    // gpuStaging.
    const ToFloat convert(t, pixelType, gpuStaging, destination, width * height);
    if (packed)
        copyPacked(t, host, gpuStaging, width * height * b);
    else
        copyRows(t, host, hostRowBytes, gpuStaging, width * b, height);
    convert.run();
}

// The kept rectangle and its tile, checked.
struct Kept {
    int64_t b;       // bytes per sample
    bool contiguous; // tile rows are the kept rows and the host rows are packed
    int64_t first;   // the kept part's first sample in the tile
};

Kept keptPart(const Transfer& t, int32_t pixelType, int64_t column, int64_t row, int64_t c, int64_t tileRows,
              int64_t hostRowBytes, int64_t width, int64_t height) {
    Kept k;
    k.b = t.sampleBytes(pixelType);
    // The kept rectangle must lie inside the tile; comparing with c - column avoids adding column
    // + width. Example: a 512-wide tile with column 500 allows a width up to 12.
    if (column < 0 || row < 0 || width > c - column || height > tileRows - row) t.refuse(gekNotSupported);
    t.plane(c, tileRows);
    t.rowBytes(hostRowBytes, width, k.b);
    // With c == width the check above forces column 0, so the kept rows follow each other in the
    // tile and can leave in one linear copy.
    k.contiguous = c == width && hostRowBytes == width * k.b;
    // Example: row 2, column 8 of a 512-wide tile gives sample 1032; callers scale it by b for a
    // byte offset.
    k.first = row * c + column;
    return k;
}

// The whole tile converted and copied into the host staging buffer (which must then be synchronised).
void tileToStaging(const Transfer& t, const GPUBuffer& source, const GPUBuffer& gpuStaging,
                   const GPUBuffer& ditherTable, void* hostStaging, int32_t pixelType, int64_t c,
                   int64_t tileRows, bool dither) {
    // The whole tile moves rather than the kept part; keepFromStaging cuts the kept rectangle out
    // of it afterwards.
    const int64_t bytes = c * tileRows * t.sampleBytes(pixelType);
    // Float tiles are copied straight from the source; other types are first converted into
    // gpuStaging, which must then hold c * tileRows host samples.
    if (pixelType == kDepth32f) {
        memcpyDtoHBuffer(t.gpu(), source, hostStaging, static_cast<uint64_t>(bytes));
        return;
    }
    const FromFloat convert(t, pixelType, source, gpuStaging, ditherTable, c, tileRows, dither);
    convert.run();
    memcpyDtoHBuffer(t.gpu(), gpuStaging, hostStaging, static_cast<uint64_t>(bytes));
}

// The kept rectangle from the synchronised host staging buffer into the host rows.
void keepFromStaging(const Kept& k, const void* hostStaging, int32_t pixelType, int64_t c, void* host,
                     int64_t hostRowBytes, int64_t width, int64_t height) {
    // The staging tile is packed at c * b bytes per row, so starting first * b bytes in and
    // stepping c * b bytes reaches each kept row.
    ConvertSampleRect(advance(hostStaging, k.first * k.b), pixelType, c * k.b, host, pixelType, hostRowBytes,
                      width, height);
}

void downloadPlane(const Transfer& t, const Kept& k, const GPUBuffer& source, int64_t column, int64_t row,
                   int64_t c, int64_t tileRows, void* hostStaging, const GPUBuffer& gpuStaging, void* host,
                   int32_t pixelType, int64_t hostRowBytes, int64_t width, int64_t height,
                   const GPUBuffer& ditherTable, bool dither) {
    // Only a kept part that is not contiguous, without device-to-host rectangle copies, takes the
    // host staging round trip; the synchronisation lets the host read what the copy filled.
    if (!t.gpu()->rectCopyDtoHSupported() && !k.contiguous) {
        void* staging = t.staging(hostStaging);
        tileToStaging(t, source, gpuStaging, ditherTable, staging, pixelType, c, tileRows, dither);
        t.gpu()->ensureSynchronized();
        keepFromStaging(k, staging, pixelType, c, host, hostRowBytes, width, height);
        return;
    }
    // The converted staging plane has the tile's layout at b bytes per sample, so the same offsets
    // serve the float source and gpuStaging.
    GPUBuffer from = source;
    if (pixelType != kDepth32f) {
        const FromFloat convert(t, pixelType, source, gpuStaging, ditherTable, c, tileRows, dither);
        convert.run();
        from = gpuStaging;
    }
    if (k.contiguous) {
        // One linear copy starting first * b bytes past the plane's own offset, since the kept
        // rows are consecutive.
        t.gpu()->memcpyDtoH(from.handle, static_cast<uint64_t>(from.byteOffset() + k.first * k.b), host,
                            static_cast<uint64_t>(width * height * k.b));
    } else {
        // The rectangle starts column * b bytes into row `row` of a tile whose rows are c * b
        // bytes, and lands in host rows hostRowBytes apart.
        memcpyDtoHRectBuffer(t.gpu(), from, static_cast<uint64_t>(column * k.b), static_cast<uint64_t>(row),
                             static_cast<uint64_t>(c * k.b), host, 0, 0, static_cast<uint64_t>(hostRowBytes),
                             static_cast<uint64_t>(width * k.b), static_cast<uint64_t>(height));
    }
}

} // namespace

// ---- Uploads ----

void uploadImagePlaneToGPU(const void* host, int32_t pixelType, int64_t hostRowBytes, void* hostStaging,
                           GPUBuffer gpuStaging, GPUBuffer destination, int64_t width, int64_t height) {
    // Empty sizes return before a Transfer is built, so a thread without a kernel set is not
    // refused for empty work.
    if (width < 1 || height < 1) return;
    const Transfer t("uploadImagePlaneToGPU");
    uploadPlane(t, host, pixelType, hostRowBytes, hostStaging, gpuStaging, destination, width, height);
}

void uploadPackedPlaneToGPU(const void* packed, int32_t pixelType, GPUBuffer gpuStaging,
                            GPUBuffer destination, int64_t width, int64_t height) {
    if (width < 1 || height < 1) return;
    const Transfer t("uploadPackedPlaneToGPU");
    // uploadPacked checks neither type nor size itself, so both are checked here; there are no
    // host rows to check.
    t.sampleBytes(pixelType);
    t.plane(width, height);
    uploadPacked(t, packed, pixelType, gpuStaging, destination, width, height);
}

void uploadImagePlanesToGPU(const void* const (&planes)[3], int64_t startOffset, int32_t pixelType,
                            int64_t hostRowBytes, void* const (&hostStaging)[3], GPUBuffer gpuStaging,
                            const GPUBuffer (&destinations)[3], int64_t width, int64_t height) {
    if (width < 1 || height < 1) return;
    const Transfer t("uploadImagePlanesToGPU");
    // Each plane starts startOffset bytes into its host plane and is checked as it is reached, so
    // a refusal for a later plane comes after earlier planes were queued; gpuStaging serves each
    // plane in turn.
    for (int p = 0; p < 3; ++p)
        uploadPlane(t, advance(planes[p], startOffset), pixelType, hostRowBytes, hostStaging[p], gpuStaging,
                    destinations[p], width, height);
}

void stageAndUploadImagePlanes(const void* const (&planes)[3], int64_t startOffset, int32_t pixelType,
                               int64_t hostRowBytes, void* const (&hostStaging)[3], const GPUBuffer (&raw)[3],
                               int64_t width, int64_t height) {
    if (width < 1 || height < 1) return;
    const Transfer t("stageAndUploadImagePlanes");
    const int64_t b = t.sampleBytes(pixelType);
    t.plane(width, height);
    t.rowBytes(hostRowBytes, width, b);
    const bool packed = hostRowBytes == width * b;
    // raw[p] receives the host bytes unconverted, ready for convertPlanesToFloatGPU.
    const bool rectangles = !packed && t.gpu()->rectCopyHtoDSupported();
    // When repacking is needed, all three host staging buffers are checked before the first plane
    // is copied.
    if (!packed && !rectangles)
        for (void* staging : hostStaging) t.staging(staging);
    for (int p = 0; p < 3; ++p) {
        const void* host = advance(planes[p], startOffset);
        if (packed) {
            copyPacked(t, host, raw[p], width * height * b);
        } else if (rectangles) {
            copyRows(t, host, hostRowBytes, raw[p], width * b, height);
        } else {
            ConvertSampleRect(host, pixelType, hostRowBytes, hostStaging[p], pixelType, width * b, width,
                              height);
            copyPacked(t, hostStaging[p], raw[p], width * height * b);
        }
    }
}

void convertPlanesToFloatGPU(const GPUBuffer (&raw)[3], int32_t pixelType, const GPUBuffer (&destinations)[3],
                             int64_t n) {
    if (n < 1) return;
    const Transfer t("convertPlanesToFloatGPU");
    t.sampleBytes(pixelType);
    // The n samples count as one row, so the check bounds n alone.
    t.plane(n, 1);
    // Float raw planes are copied device to device, 4 bytes per sample.
    if (pixelType == kDepth32f) {
        for (int p = 0; p < 3; ++p)
            memcpyDtoDBuffer(t.gpu(), raw[p], destinations[p], static_cast<uint64_t>(n * 4));
        return;
    }
    // All three checked before the first launch.
    const ToFloat first(t, pixelType, raw[0], destinations[0], n);
    const ToFloat second(t, pixelType, raw[1], destinations[1], n);
    const ToFloat third(t, pixelType, raw[2], destinations[2], n);
    first.run();
    second.run();
    third.run();
}

// ---- Downloads ----

void downloadImagePlaneFromGPU(GPUBuffer source, int64_t column, int64_t row, int64_t c, int64_t tileRows,
                               void* hostStaging, GPUBuffer gpuStaging, void* host, int32_t pixelType,
                               int64_t hostRowBytes, int64_t width, int64_t height, GPUBuffer ditherTable,
                               bool dither) {
    if (width < 1 || height < 1) return;
    const Transfer t("downloadImagePlaneFromGPU");
    // keptPart covers the sizes and the host row length; offsets and host staging are checked by
    // downloadPlane as it reaches them.
    const Kept k = keptPart(t, pixelType, column, row, c, tileRows, hostRowBytes, width, height);
    downloadPlane(t, k, source, column, row, c, tileRows, hostStaging, gpuStaging, host, pixelType,
                  hostRowBytes, width, height, ditherTable, dither);
}

void convertPlaneFromFloatGPU(GPUBuffer source, GPUBuffer gpuStaging, GPUBuffer ditherTable, void* host,
                              int32_t pixelType, int64_t width, int64_t height, bool dither) {
    if (width < 1 || height < 1) return;
    const Transfer t("convertPlaneFromFloatGPU");
    t.sampleBytes(pixelType);
    t.plane(width, height);
    // The host buffer serves as the staging target and receives the whole packed plane; as with
    // tileToStaging, the caller synchronises before reading it.
    tileToStaging(t, source, gpuStaging, ditherTable, host, pixelType, width, height, dither);
}

void downloadImagePlanesFromGPU(const GPUBuffer (&sources)[3], int64_t column, int64_t row, int64_t c,
                                int64_t tileRows, void* const (&hostStaging)[3], GPUBuffer gpuStaging,
                                void* const (&hosts)[3], int32_t pixelType, int64_t hostRowBytes,
                                int64_t width, int64_t height, GPUBuffer ditherTable, bool dither,
                                bool direct) {
    if (width < 1 || height < 1) return;
    const Transfer t("downloadImagePlanesFromGPU");
    const Kept k = keptPart(t, pixelType, column, row, c, tileRows, hostRowBytes, width, height);
    // All three checked before the first copy or launch.
    if (pixelType != kDepth32f)
        for (const GPUBuffer& source : sources)
            (void)FromFloat{t, pixelType, source, gpuStaging, ditherTable, c, tileRows, dither};
    // With direct set but neither contiguity nor rectangle copies, each plane still goes through
    // its host staging buffer inside downloadPlane, one synchronisation per plane and no overlap.
    if (direct || k.contiguous || t.gpu()->rectCopyDtoHSupported()) {
        for (int p = 0; p < 3; ++p)
            downloadPlane(t, k, sources[p], column, row, c, tileRows, hostStaging[p], gpuStaging, hosts[p],
                          pixelType, hostRowBytes, width, height, ditherTable, dither);
        return;
    }
    // Each plane's tile goes through its own host staging buffer; while the device converts and sends one
    // plane, the host copies the kept rectangle of the one before.
    for (void* staging : hostStaging) t.staging(staging);
    // Cuts plane p's kept rectangle out of its synchronised staging tile.
    const auto keep = [&](int p) {
        keepFromStaging(k, hostStaging[p], pixelType, c, hosts[p], hostRowBytes, width, height);
    };
    // gpuStaging is shared, so each plane's conversion is queued only after the previous plane's
    // synchronisation.
    tileToStaging(t, sources[0], gpuStaging, ditherTable, hostStaging[0], pixelType, c, tileRows, dither);
    // Plane 0 must be complete before keep(0) reads it, which happens only after plane 1 is
    // queued.
    t.gpu()->ensureSynchronized();
    tileToStaging(t, sources[1], gpuStaging, ditherTable, hostStaging[1], pixelType, c, tileRows, dither);
    // Runs on the host while the device converts and sends plane 1.
    keep(0);
    t.gpu()->ensureSynchronized();
    tileToStaging(t, sources[2], gpuStaging, ditherTable, hostStaging[2], pixelType, c, tileRows, dither);
    keep(1);
    // The last plane has nothing to overlap with, so its keep waits for this synchronisation.
    t.gpu()->ensureSynchronized();
    keep(2);
}
