/*
 * Builds GPU failure reports from an error code, forwards buffer transfers to the API object,
 * keeps a per-device table of live device allocations, and unpacks LZMA-compressed device
 * binaries. A report names the device, then either the interface's native status text or the error
 * kind's name. logGPUError and formatGPUErrorMessage both call firstSentence, so they always
 * produce the same first sentence. The allocation table is created lazily, inside its lock, on the
 * first update, read or reset. It then stays for the life of the process.
 */
#include "gpu/GPUInterface.h"

#include <lzma.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "core/ErrorReport.h"
#include "core/Locks.h"
#include "core/ZIStatic.h"

// When set, logGPUError appends each report here, followed by a newline, instead of calling
// LogError. This file never frees the string.
std::string* gpuLogTarget = nullptr;

GPUApi* gpuApiObject(int api) {
    // Any api value other than 1 selects cudaApi, so an out-of-range number falls back to CUDA.
    return (api == 1 ? openclApi : cudaApi).load(std::memory_order_acquire);
}

namespace {

const char* apiName(int api) {
    return api == 1 ? "OpenCL" : "CUDA";
}

// Steps 1-3 of the report: the first sentence, cut to the field.
void firstSentence(uint32_t code, char* out) {
    const GPUError error{code};
    const int api = error.api();
    const int device = static_cast<int>(error.device());
    const uint32_t kind = error.kind();
    const int32_t status = error.status();

    // Holds a name of up to 127 characters, or the quoted placeholder form with its device number.
    char deviceText[160];
    GPUApi* object = gpuApiObject(api);
    // With no device, the name shows as '?', but the number cast from the code is still printed in
    // the parentheses.
    if (error.device() == GPUError::kNoDevice) {
        std::snprintf(deviceText, sizeof deviceText, "?");
    } else if (object != nullptr && device < object->getDeviceCount()) {
        char name[128] = {};
        // The buffer is zeroed first and its last byte is forced to 0, so the name stays
        // terminated even if the interface fills all 128 bytes.
        object->getDeviceName(device, name, 0);
        name[127] = 0;
        std::snprintf(deviceText, sizeof deviceText, "%s", name);
    } else {
        std::snprintf(deviceText, sizeof deviceText, "'%s device #%d'", apiName(api), device);
    }

    const char* statusText = nullptr;
    // Only native errors consult the interface's status text. A null text falls back to the
    // internal form below.
    if (kind == gekNativeError && object != nullptr) statusText = object->getErrorString(status);
    if (statusText != nullptr) {
        // snprintf cuts the sentence to kGPUErrorMessageSize - 1 characters, so out must hold
        // kGPUErrorMessageSize bytes.
        std::snprintf(out, kGPUErrorMessageSize, "GPU error at %s (%d): %s (%d)", deviceText, device,
                      statusText, status);
    } else {
        const char* kindName = GPUErrorKindName(kind);
        std::snprintf(out, kGPUErrorMessageSize, "Internal GPU error at %s (%d): %s (%d)", deviceText, device,
                      kindName != nullptr ? kindName : "?", static_cast<int>(kind));
    }
}

} // namespace

void formatGPUErrorMessage(GPUError error, char* out) {
    firstSentence(error.code, out);
}

void logGPUError(uint32_t code, const char* location, const char* tag) {
    char sentence[kGPUErrorMessageSize];
    firstSentence(code, sentence);
    std::string text = sentence;
    text += " in ";
    text += location != nullptr ? location : "";
    text += "(.)";
    if (tag != nullptr) {
        // strnlen reads at most 51 bytes, which is enough to tell whether the tag is longer than
        // 50. For example, a 60-character tag becomes its first 50 characters followed by '...'.
        std::string shown(tag, strnlen(tag, 51));
        const bool longer = shown.size() > 50;
        if (longer) shown.resize(50);
        // Newlines become spaces, so the tag cannot break the report across lines.
        for (char& c : shown)
            if (c == '\n') c = ' ';
        text += " [";
        text += shown;
        if (longer) text += "...";
        text += "]";
    }
    if (gpuLogTarget != nullptr) {
        *gpuLogTarget += text;
        *gpuLogTarget += "\n";
    } else {
        LogError(text.c_str(), nullptr, -1);
    }
}

// Each wrapper passes the handle plus byteOffset(), so a buffer that starts inside a larger
// allocation is addressed at its own start. Byte counts and rectangle arguments pass through
// unchanged.
void memcpyHtoDBuffer(GPUApi* api, const void* host, const GPUBuffer& buffer, uint64_t bytes) {
    api->memcpyHtoD(host, buffer.handle, static_cast<uint64_t>(buffer.byteOffset()), bytes);
}

void memcpyDtoHBuffer(GPUApi* api, const GPUBuffer& buffer, void* host, uint64_t bytes) {
    api->memcpyDtoH(buffer.handle, static_cast<uint64_t>(buffer.byteOffset()), host, bytes);
}

void memcpyDtoDBuffer(GPUApi* api, const GPUBuffer& source, const GPUBuffer& destination, uint64_t bytes) {
    api->memcpyDtoD(source.handle, static_cast<uint64_t>(source.byteOffset()), destination.handle,
                    static_cast<uint64_t>(destination.byteOffset()), bytes);
}

void memcpyHtoDRectBuffer(GPUApi* api, const void* host, uint64_t srcX, uint64_t srcRow, uint64_t srcPitch,
                          const GPUBuffer& destination, uint64_t dstX, uint64_t dstRow, uint64_t dstPitch,
                          uint64_t width, uint64_t height) {
    api->memcpyHtoDRect(host, srcX, srcRow, srcPitch, destination.handle,
                        static_cast<uint64_t>(destination.byteOffset()), dstX, dstRow, dstPitch, width,
                        height);
}

void memcpyDtoHRectBuffer(GPUApi* api, const GPUBuffer& source, uint64_t srcX, uint64_t srcRow,
                          uint64_t srcPitch, void* host, uint64_t dstX, uint64_t dstRow, uint64_t dstPitch,
                          uint64_t width, uint64_t height) {
    api->memcpyDtoHRect(source.handle, static_cast<uint64_t>(source.byteOffset()), srcX, srcRow, srcPitch,
                        host, dstX, dstRow, dstPitch, width, height);
}

// ---- Device allocation bookkeeping ----

namespace {

// Each entry starts as handle 0, key -1, size -1, so an untouched row reads as ended at its first
// entry.
struct MallocGPUStats {
    MallocGPUStatsEntry rows[kMallocStatsDevices][kMallocStatsEntries];
    MallocGPUStats() { reset(); }
    void reset() {
        for (auto& row : rows)
            for (auto& entry : row) entry = {0, -1, -1};
    }
};

// Created by stats() on first use and never deleted.
constinit MallocGPUStats* gStats = nullptr;
constinit ZIStatic<ZICriticalSection> gStatsLock{6, 0x6F5A7C01};

// Every caller holds gStatsLock, and that lock is what serialises this lazy creation.
MallocGPUStats& stats() {
    // Made on first use under the lock; lives for the process.
    if (gStats == nullptr) gStats = new MallocGPUStats();
    return *gStats;
}

} // namespace

void UpdateMallocGPUStats(int device, int64_t contextKey, uint64_t handle, int64_t size) {
    // Devices outside 0..15 are ignored silently, for records and removals alike.
    if (device < 0 || device >= kMallocStatsDevices) return;
    ZICriticalSectionGuard guard(*gStatsLock);
    MallocGPUStatsEntry* row = stats().rows[device];
    // A record takes the first entry whose handle is 0: either a hole left by a removal or the
    // first unused entry. When all 1024 entries hold handles, the record is dropped without a
    // report.
    if (size >= 1) {
        for (int i = 0; i < kMallocStatsEntries; ++i)
            if (row[i].handle == 0) {
                row[i] = {handle, contextKey, size};
                return;
            }
        return;
    }
    // A size of 0, or any negative size other than -1, changes nothing.
    if (size != -1) return;
    // The search stops at the first entry with size -1, because nothing past the used part is
    // examined.
    for (int i = 0; i < kMallocStatsEntries && row[i].size != -1; ++i) {
        if (row[i].handle == handle && row[i].contextKey == contextKey) {
            // Removing the last used entry turns it back into the end marker. Any other entry
            // becomes a hole of size 0, so later searches still walk past it. For example, with
            // entries 0..2 used, removing entry 2 sets its size to -1, while removing entry 1 sets
            // its size to 0.
            const bool last = i + 1 == kMallocStatsEntries || row[i + 1].size == -1;
            row[i] = {0, -1, last ? -1 : 0};
            return;
        }
    }
    // A removal with no matching handle and context key is only logged.
    LogError("UpdateMallocGPUStats Error!", "UpdateMallocGPUStats", 381);
}

MallocGPUStatsEntry mallocGPUStatsEntry(int device, int index) {
    // An out-of-range request returns an empty entry without taking the lock.
    if (device < 0 || device >= kMallocStatsDevices || index < 0 || index >= kMallocStatsEntries)
        return {0, -1, -1};
    ZICriticalSectionGuard guard(*gStatsLock);
    return stats().rows[device][index];
}

void resetMallocGPUStats() {
    ZICriticalSectionGuard guard(*gStatsLock);
    // Resets every entry of every device to {0, -1, -1} and keeps the table itself.
    stats().reset();
}

// ---- Device binaries ----

bool unpackGPUImage(const DeviceBinaryRecord* record, uint8_t** out) {
    *out = nullptr;
    if (record == nullptr) return false;
    lzma_options_lzma options{};
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, nullptr}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_filter probe{LZMA_FILTER_LZMA1, nullptr};
    // The five property bytes are decoded as a plain LZMA1 filter to obtain the settings. liblzma
    // allocates probe.options with malloc when no allocator is given, which is why it is copied
    // and then freed.
    if (lzma_properties_decode(&probe, nullptr, record->lzmaProperties, 5) != LZMA_OK) return false;
    options = *static_cast<lzma_options_lzma*>(probe.options);
    free(probe.options);
    // The stored streams carry no end marker: the decoder is told the unpacked size, and a marker right
    // at the end is accepted too.
    options.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // The size is only 32 bits, so the high half is always 0.
    options.ext_size_low = record->unpackedSize;
    options.ext_size_high = 0;
    filters[0].options = &options;

    const size_t unpacked = record->unpackedSize;
    // At least one byte is allocated, so a zero-size record still yields an array the caller can
    // delete[].
    uint8_t* buffer = new (std::nothrow) uint8_t[unpacked == 0 ? 1 : unpacked];
    if (buffer == nullptr) return false;
    // The packed data follows the 16-byte header directly.
    const uint8_t* packed = reinterpret_cast<const uint8_t*>(record) + sizeof(DeviceBinaryRecord);
    size_t inPos = 0;
    size_t outPos = 0;
    const lzma_ret ret = lzma_raw_buffer_decode(filters, nullptr, packed, &inPos, record->packedSize, buffer,
                                                &outPos, unpacked);
    // Anything short of a successful decode of exactly unpackedSize bytes counts as failure, and
    // the buffer is freed.
    if (ret != LZMA_OK || outPos != unpacked) {
        delete[] buffer;
        return false;
    }
    *out = buffer;
    return true;
}
