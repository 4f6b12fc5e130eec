// The GPU layer started on PoCL for a test suite: the OpenCL interface and the kernel sets installed, a
// manager that found the (scripted) device, and a GPU slot held by the test thread, so that GPU
// operations launch for real. Planes go up and down as host vectors; GPU results are checked against
// their CPU twins sample by sample, and a failure names the worst sample.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "PoclLayer.h"
#include "core/GPUBuffer.h"
#include "core/GPUMemoryStack.h"
#include "gpu/GPUInterface.h"

class PoclSlot {
public:
    // What PoclSlot::make fills a new buffer with, unless told otherwise.
    static constexpr uint8_t kFillByte = 0xCD;
    // `count` elements of T with every byte `fill`.
    template <class T> static std::vector<T> byteFilled(size_t count, uint8_t fill = kFillByte) {
        std::vector<T> values(count);
        std::memset(values.data(), fill, count * sizeof(T));
        return values;
    }

    // `script` edits the test-only library's script (device identities, driver versions) before the GPU
    // layer starts; another script needs another slot.
    explicit PoclSlot(const std::function<void(ClFwdScript&)>& script = nullptr)
        : layer_(ZC_POCL_CACHE, "test", script), stack_(layer_.takeSlot()), held_(stack_ != nullptr) {}
    PoclSlot(const PoclSlot&) = delete;
    PoclSlot& operator=(const PoclSlot&) = delete;

    bool held() const { return held_; }
    GPUApi& api() { return *openclApi.load(); }
    GPUMemoryStack& stack() { return *stack_; }

    // A device buffer of `count` elements of T (with the slack kernels may touch), holding `values`.
    template <class T> GPUBuffer upload(const std::vector<T>& values, size_t count = 0) {
        if (count < values.size()) count = values.size();
        const int64_t bytes = static_cast<int64_t>(count * sizeof(T)) + kGPUKernelSlackBytes;
        GPUBuffer buffer{0, 0, shiftOf(sizeof(T))};
        stack_->push(1, &bytes, &buffer);
        ++frames_;
        if (!values.empty()) memcpyHtoDBuffer(&api(), values.data(), buffer, values.size() * sizeof(T));
        return buffer;
    }
    // A device buffer of `count` elements filled with the byte `fill`.
    template <class T> GPUBuffer make(size_t count, uint8_t fill = kFillByte) {
        return upload(byteFilled<T>(count, fill), count);
    }
    template <class T> std::vector<T> download(const GPUBuffer& buffer, size_t count) {
        std::vector<T> values(count);
        api().ensureSynchronized();
        memcpyDtoHBuffer(&api(), buffer, values.data(), count * sizeof(T));
        return values;
    }
    // Releases every buffer made so far.
    void release() {
        if (held_) api().ensureSynchronized();
        for (; frames_ > 0; --frames_) stack_->pop();
    }

private:
    static int64_t shiftOf(size_t size) { return size == 1 ? 0 : (size == 2 ? 1 : (size == 4 ? 2 : 4)); }

    PoclLayer layer_; // gives the slot back and stops when the slot goes
    GPUMemoryStack* stack_ = nullptr;
    bool held_ = false;
    int frames_ = 0;
};

// Compares GPU samples with their CPU twin's. A sample passes when |gpu - cpu| <= absolute or
// <= relative × |cpu|; NaN must meet NaN. On failure the message names the worst sample.
template <class T>
::testing::AssertionResult sameAsTwin(const std::vector<T>& gpu, const std::vector<T>& cpu, double absolute,
                                      double relative = 0.0, const std::vector<float>* input = nullptr) {
    if (gpu.size() != cpu.size()) return ::testing::AssertionFailure() << "sizes differ";
    size_t worst = 0;
    double worstExcess = 0.0;
    size_t failures = 0;
    for (size_t i = 0; i < gpu.size(); ++i) {
        const double g = static_cast<double>(gpu[i]);
        const double c = static_cast<double>(cpu[i]);
        if (std::isnan(g) || std::isnan(c)) {
            if (std::isnan(g) != std::isnan(c)) {
                ++failures;
                if (worstExcess != INFINITY) worst = i;
                worstExcess = INFINITY;
            }
            continue;
        }
        if (g == c) continue;
        const double difference = std::fabs(g - c);
        const double allowed = std::max(absolute, relative * std::fabs(c));
        if (difference > allowed) {
            ++failures;
            if (difference - allowed > worstExcess) {
                worstExcess = difference - allowed;
                worst = i;
            }
        }
    }
    if (failures == 0) return ::testing::AssertionSuccess();
    std::ostringstream text;
    text.precision(9);
    text << failures << " of " << gpu.size() << " samples differ; worst at " << worst;
    if (input != nullptr && worst < input->size()) text << " (input " << (*input)[worst] << ")";
    text << ": CPU " << static_cast<double>(cpu[worst]) << ", GPU " << static_cast<double>(gpu[worst])
         << ", tolerance " << absolute << " absolute, " << relative << " relative";
    return ::testing::AssertionFailure() << text.str();
}
