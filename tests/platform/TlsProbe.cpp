// A module with thread-local storage of its own, loaded by the sanitizer-defaults test as the program
// loads the OpenCL loader or PoCL: its block of each thread is taken when the thread first touches it.
thread_local void* tlsProbeSlotValue = nullptr;

extern "C" __attribute__((visibility("default"))) void** tlsProbeSlot() {
    return &tlsProbeSlotValue;
}
