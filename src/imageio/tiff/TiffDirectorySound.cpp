// Raw data at offsets of the stream, and the audio chunks that a sound sub-directory (tag 33426)
// describes with its tags 259 (chunk sizes) and 260 (chunk offsets).
#include <cstdint>
#include <vector>

#include "imageio/tiff/TiffDirectory.h"
#include "imageio/tiff/TiffError.h"
#include "imageio/tiff/TiffIO.h"

namespace {

constexpr uint32_t kSoundSizesTag = 259;
constexpr uint32_t kSoundOffsetsTag = 260;

// The values of a LONG entry: one value or a list. False for an entry of another class.
bool longValues(const TiffTagEntry* entry, std::vector<uint32_t>& values, bool& single) {
    if (const auto* one = dynamic_cast<const TiffTagEntryT<unsigned int>*>(entry)) {
        values.assign(1, one->value);
        single = true;
        return true;
    }
    if (const auto* list = dynamic_cast<const TiffTagEntryT<std::vector<unsigned int>>*>(entry)) {
        values = list->value;
        single = false;
        return true;
    }
    return false;
}

} // namespace

int32_t TiffDirectory::readAt(void* buffer, uint32_t offset, int32_t amount) {
    auto failed = [&] {
        return TiffError(kTiffErrRead,
                         tiffFormat("Failed to read file: %s at offset %d for the amount %d",
                                    stream_->name8().c_str(), static_cast<int>(offset), amount));
    };
    if (!stream_) throw TiffError(kTiffErrRead, "Failed to read file: no stream");
    const uint32_t saved = stream_->seek(0, kTiffSeekCur);
    int32_t got = -1;
    try {
        // A block that does not lie wholly inside the stream counts as a failed read: the caller's
        // buffer would otherwise keep bytes nobody wrote.
        if (amount >= 0 && uint64_t{offset} + static_cast<uint64_t>(amount) <= stream_->readableSize() &&
            stream_->seekTo(offset))
            got = stream_->read(buffer, amount);
    } catch (const TiffError&) {
        stream_->seekTo(saved);
        throw;
    }
    stream_->seekTo(saved);
    if (got != amount) throw failed();
    return got;
}

int32_t TiffDirectory::writeData(const void* buffer, int32_t amount, uint32_t& position) {
    if (!stream_) throw TiffError(kTiffErrRead, "Failed to write file: no stream");
    position = stream_->seek(0, kTiffSeekCur);
    const int32_t written = stream_->write(buffer, amount);
    if (written == -1)
        throw TiffError(kTiffErrRead, tiffFormat("Failed to write file: %s, amount to write %d",
                                                 stream_->name8().c_str(), amount));
    return written;
}

uint32_t TiffDirectory::soundSize() {
    if (parentTag_ != kTiffTagSoundIFD) throw TiffError(kTiffErrUsage, "Current IFD is not a sound IFD");
    std::vector<uint32_t> sizes;
    bool single = false;
    if (!longValues(findTag(kSoundSizesTag), sizes, single)) return 0;
    uint32_t total = 0;
    for (const uint32_t s : sizes) total += s; // wraps as 32-bit sizes do
    return total;
}

int32_t TiffDirectory::readSound(void* buffer, int32_t bufferSize) {
    if (parentTag_ != kTiffTagSoundIFD) throw TiffError(kTiffErrUsage, "Current IFD is not a sound IFD");
    std::vector<uint32_t> sizes;
    bool single = false;
    if (!longValues(findTag(kSoundSizesTag), sizes, single) || sizes.empty()) return 0;
    // Summed in 64 bits: chunk sizes that wrap to a small total must not pass the buffer check.
    uint64_t total = 0;
    for (const uint32_t s : sizes) total += s;
    if (total == 0) return 0;
    if (bufferSize < 0 || static_cast<uint64_t>(bufferSize) < total)
        throw TiffError(kTiffErrUsage, tiffFormat("Buffer size %d is not enough for audio size %lld",
                                                  bufferSize, static_cast<long long>(total)));

    std::vector<uint32_t> offsets;
    bool offsetsSingle = false;
    if (!longValues(findTag(kSoundOffsetsTag), offsets, offsetsSingle) || offsetsSingle != single ||
        offsets.size() < sizes.size())
        return 0;
    auto* out = static_cast<uint8_t*>(buffer);
    if (single) return readAt(out, offsets[0], static_cast<int32_t>(total));
    int32_t read = 0;
    for (size_t i = 0; i < sizes.size(); ++i) {
        read += readAt(out, offsets[i], static_cast<int32_t>(sizes[i]));
        out += sizes[i];
    }
    return read;
}

int32_t TiffDirectory::writeSound(const void* data, int32_t size) {
    if (parentTag_ != kTiffTagSoundIFD) throw TiffError(kTiffErrUsage, "Current IFD is not a sound IFD");
    if (size <= 0) return 0;
    uint32_t position = 0;
    if (writeData(data, size, position) != size) return 0;
    addTag(TiffTagEntryT<unsigned int>(kSoundSizesTag, kTiffLong, 1, static_cast<uint32_t>(size)));
    addTag(TiffTagEntryT<unsigned int>(kSoundOffsetsTag, kTiffLong, 1, position));
    return size;
}
