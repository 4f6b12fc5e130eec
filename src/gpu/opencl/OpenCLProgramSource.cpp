/*
 * Caches one record's unpacked program source behind a mutex: get unpacks on first request and
 * returns the same buffer to later callers until another record arrives or clear frees it.
 */
#include "gpu/opencl/OpenCLProgramSource.h"

bool OpenCLProgramSource::get(const DeviceBinaryRecord* record, const uint8_t** source, uint64_t* size) {
    *source = nullptr;
    *size = 0;
    if (record == nullptr) return false;
    std::lock_guard guard(lock_);
    // Asking for a different record frees the cached buffer, so the next step unpacks the new
    // record.
    if (record_ != record) {
        delete[] unpacked_;
        unpacked_ = nullptr;
        record_ = record;
    }
    // A failed unpack stays unset, so the next context tries again.
    if (unpacked_ == nullptr && !unpackGPUImage(record, &unpacked_)) unpacked_ = nullptr;
    if (unpacked_ == nullptr) return false;
    *source = unpacked_;
    *size = record->unpackedSize;
    return true;
}

void OpenCLProgramSource::clear() {
    std::lock_guard guard(lock_);
    delete[] unpacked_;
    unpacked_ = nullptr;
    record_ = nullptr;
}
