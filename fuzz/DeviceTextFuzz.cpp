// The device texts, built from camera facts and profile fields that come from files. The input is a
// camera-facts record (316 bytes, as stored), then the video fields of a profile (width, height, scan
// type, gamma kind), a double and a decimals count, a float, an integer code, a field capacity, and a
// text. Every text goes into a field of exactly the given capacity, which must come back terminated
// and holding the start of the full text.
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "imageio/ImageFileData.h"
#include "profile/DeviceText.h"

namespace {

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    void bytes(void* out, size_t n) {
        std::memset(out, 0, n);
        const size_t k = std::min<size_t>(n, static_cast<size_t>(end_ - p_));
        std::memcpy(out, p_, k);
        p_ += k;
    }
    template <typename T> T value() {
        T v;
        bytes(&v, sizeof v);
        return v;
    }
    std::string rest() {
        std::string s(reinterpret_cast<const char*>(p_), static_cast<size_t>(end_ - p_));
        p_ = end_;
        return s;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
};

// The text as a caller's field of `capacity` bytes receives it.
void checkField(const std::string& full, int64_t stored, const char* field, int64_t capacity) {
    if (capacity < 1) {
        FUZZ_CHECK(stored == 0);
        return;
    }
    const size_t upToZero = std::min(full.find('\0'), full.size());
    FUZZ_CHECK(stored == std::min<int64_t>(static_cast<int64_t>(upToZero), capacity - 1));
    FUZZ_CHECK(std::memcmp(field, full.data(), static_cast<size_t>(stored)) == 0);
    for (int64_t i = stored; i < capacity; ++i) FUZZ_CHECK(field[i] == 0);
}

template <typename Build> void intoFields(const std::string& full, int64_t capacity, Build build) {
    for (int64_t c : {capacity, int64_t{0}, int64_t{1}, static_cast<int64_t>(full.size()),
                      static_cast<int64_t>(full.size()) + 1, int64_t{51}, int64_t{501}}) {
        auto field = std::make_unique<char[]>(static_cast<size_t>(std::max<int64_t>(c, 1)));
        std::memset(field.get(), 0x7F, static_cast<size_t>(std::max<int64_t>(c, 1)));
        checkField(full, build(field.get(), c), field.get(), c);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Reader in(data, size);
    ExifDeviceInfo info;
    in.bytes(&info, sizeof info);
    const uint32_t width = in.value<uint32_t>();
    const uint32_t height = in.value<uint32_t>();
    const int32_t scanType = in.value<int32_t>();
    const int32_t gammaKind = in.value<int32_t>();
    const double number = in.value<double>();
    const int decimals = static_cast<int8_t>(in.value<uint8_t>());
    const float single = in.value<float>();
    const int32_t code = in.value<int32_t>();
    const int64_t capacity = in.value<uint16_t>() % 1200;
    const std::string text = in.rest();

    for (int mode = -1; mode <= 3; ++mode) {
        const std::string full = deviceInfoText(info, mode);
        if (!info.valid || mode < 0 || mode > 2) FUZZ_CHECK(full.empty());
        intoFields(full, capacity, [&](char* f, int64_t c) { return deviceInfoText(info, mode, f, c); });
    }

    const std::string video = videoProfileText(width, height, scanType, gammaKind);
    FUZZ_CHECK(!video.empty() && video.back() == '\n');
    intoFields(video, capacity, [&](char* f, int64_t c) {
        return videoProfileText(width, height, scanType, gammaKind, f, c);
    });

    const std::string fixed = floatToStdString(number, decimals);
    if (decimals > 0 && std::isfinite(number)) FUZZ_CHECK(fixed.find('.') != std::string::npos);
    if (decimals <= 0) FUZZ_CHECK(!fixed.empty() && fixed.find('.') == std::string::npos);
    (void)exposureTimeText(single);
    (void)exposureIndexText(single);
    (void)lightSourceText(code);
    (void)highIsoNoiseReductionText(code);
    (void)sharpnessText(code);
    (void)compressionText(code);
    (void)intToStdString(code);

    const std::string trimmed = trimSpaces(text);
    FUZZ_CHECK(trimmed.empty() || (trimmed.front() != ' ' && trimmed.back() != ' '));
    FUZZ_CHECK(text.find(trimmed) != std::string::npos);
    intoFields(text, capacity, [&](char* f, int64_t c) { return copyToFixedField(text, f, c); });

    const std::u16string wide = ansiToWideString(text.c_str());
    FUZZ_CHECK(wide.size() == std::strlen(text.c_str()));
    return 0;
}
