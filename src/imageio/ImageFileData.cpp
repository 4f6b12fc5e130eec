#include "imageio/ImageFileData.h"

#include <cstring>

#include "core/Allocator.h"

namespace {
// Caller tag of marker data blocks.
constexpr uint32_t kMarkerDataTag = 0x4A4D4B52u;
} // namespace

void ImageMarkerList::clear() {
    for (int32_t i = 0; i < count; ++i) {
        if (entries[i].data) Free(entries[i].data);
        entries[i] = ImageMarker{};
    }
    count = 0;
}

bool ImageMarkerList::add(uint8_t code, const void* bytes, uint32_t size) {
    if (count >= kMaxMarkers) return false;
    uint8_t* data = nullptr;
    if (size > 0) {
        data = static_cast<uint8_t*>(Malloc(size, kMarkerDataTag));
        std::memcpy(data, bytes, size);
    }
    entries[count++] = ImageMarker{data, code, size};
    return true;
}

bool ExifDeviceInfo::readFromExif(const uint8_t* data, uint64_t size) {
    // The TIFF parser arrives with the image-file readers; until then no block yields facts.
    (void)data;
    (void)size;
    clear();
    return false;
}
