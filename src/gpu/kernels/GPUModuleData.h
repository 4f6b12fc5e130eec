// Per-thread kernel records of one kernel set on one GPU interface: every thread that holds a GPU
// context has one record (its kernel handles and limits), found by thread id. When a context is parked
// its records wait under the context's token, and the thread that takes the context next adopts them.
#pragma once

#include <cstdint>

#include "core/GPUApi.h"
#include "core/Locks.h"

template <class Record> class GPUModuleData {
public:
    static constexpr int kMaxEntries = 32;

    GPUModuleData() = default;
    GPUModuleData(const GPUModuleData&) = delete;
    GPUModuleData& operator=(const GPUModuleData&) = delete;

    // Appends a record for the calling thread; false (nothing kept) when every entry is in use.
    bool append(Record* record) {
        ZICriticalSectionGuard guard(lock);
        if (count >= kMaxEntries) return false;
        parkToken[count] = 0;
        threadId[count] = gpuThreadId();
        data[count] = record;
        ++count;
        return true;
    }

    // The calling thread's record, or null.
    Record* find() {
        const uint64_t self = gpuThreadId();
        ZICriticalSectionGuard guard(lock);
        for (int i = 0; i < count; ++i)
            if (threadId[i] == self) return data[i];
        return nullptr;
    }

    // Removes the calling thread's entry and hands its record back (null when it has none); the later
    // entries move down in order.
    Record* removeCallingThread() {
        Record* record = find();
        if (record == nullptr) return nullptr;
        ZICriticalSectionGuard guard(lock);
        for (int i = 0; i < count; ++i) {
            if (data[i] != record) continue;
            for (int j = i + 1; j < count; ++j) {
                parkToken[j - 1] = parkToken[j];
                threadId[j - 1] = threadId[j];
                data[j - 1] = data[j];
            }
            --count;
            parkToken[count] = 0;
            threadId[count] = 0;
            data[count] = nullptr;
            break;
        }
        return record;
    }

    // The calling thread's entry waits under the token.
    void park(uint64_t token) {
        const uint64_t self = gpuThreadId();
        ZICriticalSectionGuard guard(lock);
        for (int i = 0; i < count; ++i)
            if (threadId[i] == self) {
                parkToken[i] = token;
                threadId[i] = 0;
                return;
            }
    }

    // The entry parked under the token now belongs to the calling thread.
    void adopt(uint64_t token) {
        if (token == 0) return;
        const uint64_t self = gpuThreadId();
        ZICriticalSectionGuard guard(lock);
        for (int i = 0; i < count; ++i)
            if (parkToken[i] == token) {
                parkToken[i] = 0;
                threadId[i] = self;
                return;
            }
    }

    int entryCount() {
        ZICriticalSectionGuard guard(lock);
        return count;
    }

private:
    uint64_t parkToken[kMaxEntries] = {};
    uint64_t threadId[kMaxEntries] = {};
    Record* data[kMaxEntries] = {};
    int32_t count = 0;
    ZICriticalSection lock;
};
