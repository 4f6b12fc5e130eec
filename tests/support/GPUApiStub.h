// A GPU interface whose slots do nothing: test fakes derive from it and override only what they
// exercise. Queries answer 0; operations that need a real device throw gekNotSupported.
#pragma once

#include "core/GPUApi.h"

// Test fakes derive from this and override only the slots they exercise; the rest answer fixed
// values, do nothing, or throw through unsupported().
class GPUApiStub : public GPUApi {
public:
    // Each of the six copy slots, plain and rect, throws instead of copying, so a test that
    // reaches a transfer it did not fake fails loudly.
    void memcpyHtoD(const void*, uint64_t, uint64_t, uint64_t) override { unsupported(); }
    void memcpyHtoDRect(const void*, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                        uint64_t, uint64_t, uint64_t) override {
        unsupported();
    }
    void memcpyDtoH(uint64_t, uint64_t, void*, uint64_t) override { unsupported(); }
    void memcpyDtoHRect(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, void*, uint64_t, uint64_t, uint64_t,
                        uint64_t, uint64_t) override {
        unsupported();
    }
    void memcpyDtoD(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) override { unsupported(); }
    void memcpyDtoDRect(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                        uint64_t, uint64_t, uint64_t, uint64_t) override {
        unsupported();
    }
    // This 0 is also the API type that unsupported() puts into the thrown error, unless a subclass
    // overrides it.
    int getAPIType() override { return 0; }
    uint8_t getDeviceCount() override { return 0; }
    // The length argument is ignored, and one terminating byte is written, so the buffer must hold
    // at least one byte.
    void getDeviceName(int, char* name, int) override { name[0] = 0; }
    // Both pointers are written unconditionally and must not be null; the result is total 0 and
    // available -1.
    void getDeviceMemory(int, int64_t, int64_t* total, int64_t* available) override {
        *total = 0;
        *available = -1;
    }
    int32_t getDeviceVersion() override { return 0; }
    int32_t getDeviceVersion(int) override { return 0; }
    // Both outputs are set to 0 and so is the return value, so callers must pass two valid
    // pointers.
    int32_t getDriverVersion(int32_t* major, int32_t* minor) override {
        *major = *minor = 0;
        return 0;
    }
    void init() override {}
    // Creating or acquiring a context throws, while destroying and releasing do not, so teardown
    // paths run without a device.
    void createContext(int, int, const std::u16string&, bool) override { unsupported(); }
    void acquireContext(uint64_t) override { unsupported(); }
    void destroyContext() override {}
    void releaseContext(uint64_t* parked) override { *parked = 0; }
    uint64_t createStream() override { return 0; }
    void destroyStream(uint64_t) override {}
    void setCurrentStream(uint64_t) override {}
    uint64_t createEvent(bool) override { return 0; }
    // Destroying an event resets the caller's handle to 0 through the reference.
    void destroyEvent(uint64_t& event) override { event = 0; }
    void waitAndDestroyEvent(uint64_t& event) override { event = 0; }
    int64_t timeBetweenEvents(uint64_t, uint64_t) override { return 0; }
    int64_t getEventTimestamp(uint64_t) override { return 0; }
    // Unlike the other queries, this answers 1 for any event.
    int getEventStatus(uint64_t) override { return 1; }
    void waitForGPUEventOnCPU(uint64_t) override {}
    bool getByteAddressableStoreSupported() override { return false; }
    void synchronize() override {}
    void ensureSynchronized() override {}
    // Allocation and pinning fail quietly (0, nullptr, false) rather than throwing.
    uint64_t mallocGPU(uint64_t) override { return 0; }
    void freeGPU(uint64_t) override {}
    void* mallocPinned(uint64_t) override { return nullptr; }
    void freePinned(void*) override {}
    bool pinMemory(void*, uint64_t) override { return false; }
    void unpinMemory(void*) override {}
    bool rectCopyHtoDSupported() override { return false; }
    bool rectCopyDtoHSupported() override { return false; }
    bool rectCopyDtoDSupported() override { return false; }
    uint32_t getMaxWorkGroupSize() override { return 0; }
    int getCurrentDeviceNumber() override { return 0; }
    // Any error code maps to the same fixed literal.
    const char* getErrorString(int32_t) override { return "unknown"; }

private:
    // getAPIType() is called virtually here, so a fake that overrides it changes the API type
    // carried by the error.
    [[noreturn]] void unsupported() {
        throw GPUError::make(getAPIType(), GPUError::kNoDevice, gekNotSupported);
    }
};
