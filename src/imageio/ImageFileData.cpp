/*
 * Holds up to kMaxMarkers JPEG markers, each owning a heap copy of its bytes: add copies, clear
 * frees every copy, assignFromJpeg rebuilds the list from libjpeg's saved markers, and find looks
 * one up by code.
 */
#include "imageio/ImageFileData.h"

#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include "core/Allocator.h"

namespace {
// Caller tag of marker data blocks.
constexpr uint32_t kMarkerDataTag = 0x8FB0C1EEu;
} // namespace

void ImageMarkerList::clear() {
    for (int32_t i = 0; i < count; ++i) {
        // A marker of size 0 holds a null pointer, so it is not freed.
        if (entries[i].data) Free(entries[i].data);
        entries[i] = ImageMarker{};
    }
    count = 0;
}

bool ImageMarkerList::add(uint8_t code, const void* bytes, uint32_t size) {
    // A full list refuses the marker rather than overwriting one.
    if (count >= kMaxMarkers) return false;
    uint8_t* data = nullptr;
    if (size > 0) {
        data = static_cast<uint8_t*>(Malloc(size, kMarkerDataTag));
        std::memcpy(data, bytes, size);
    }
    entries[count++] = ImageMarker{data, code, size};
    return true;
}

int ImageMarkerList::assignFromJpeg(jpeg_decompress_struct* decompressor) {
    // Clearing first frees the previous copies, so only this decompressor's markers remain.
    clear();
    if (!decompressor) return 1;
    // libjpeg keeps the saved markers in file order; later ones than the list holds are dropped.
    for (jpeg_saved_marker_ptr m = decompressor->marker_list; m != nullptr && count < kMaxMarkers;
         m = m->next)
        add(m->marker, m->data, m->data_length);
    return 1;
}

const ImageMarker* ImageMarkerList::find(int code) const {
    // Only the low byte counts, so 0x1E1 finds a marker coded 0xE1; the first match in list order
    // wins.
    const uint8_t wanted = static_cast<uint8_t>(code & 0xFF);
    for (int32_t i = 0; i < count && i < kMaxMarkers; ++i)
        if (entries[i].code == wanted) return &entries[i];
    return nullptr;
}
