#include "PluginDescription.h"

#include <bit>
#include <string_view>

namespace {

// Four-character codes of the description: the first character is the most significant byte, and
// the value is stored little-endian ('8BIM' becomes the bytes 4D 49 42 38).
constexpr uint32_t fourCC(std::string_view c) {
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint32_t(uint8_t(c[3]));
}

class DescriptionWriter {
public:
    constexpr void u16(uint16_t v) {
        bytes_[at_++] = uint8_t(v);
        bytes_[at_++] = uint8_t(v >> 8);
    }
    constexpr void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes_[at_++] = uint8_t(v >> (8 * i));
    }
    constexpr void f64(double v) {
        const auto bits = std::bit_cast<uint64_t>(v);
        for (int i = 0; i < 8; ++i) bytes_[at_++] = uint8_t(bits >> (8 * i));
    }
    constexpr void zeros(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) bytes_[at_++] = 0;
    }
    // The text, zero-padded to a field of n bytes.
    constexpr void paddedText(std::string_view text, std::size_t n) {
        for (char c : text) bytes_[at_++] = uint8_t(c);
        zeros(n - text.size());
    }
    // Length byte, characters, a zero, then zeros up to a multiple of 4.
    constexpr void pascalText(std::string_view text) {
        bytes_[at_++] = uint8_t(text.size());
        paddedText(text, (text.size() + 2 + 3) / 4 * 4 - 1);
    }
    constexpr void propertyHead(std::string_view key, uint32_t dataLength) {
        u32(fourCC("8BIM"));
        u32(fourCC(key));
        u32(0);
        u32(dataLength);
    }
    constexpr std::size_t size() const { return at_; }
    constexpr const std::array<uint8_t, kPluginDescriptionBytes>& bytes() const { return bytes_; }

private:
    std::array<uint8_t, kPluginDescriptionBytes> bytes_{};
    std::size_t at_ = 0;
};

constexpr std::array<uint8_t, kPluginDescriptionBytes> buildDescription() {
    DescriptionWriter w;
    w.u16(1);
    w.u32(0);
    w.u32(9); // properties
    w.propertyHead("kind", 4);
    w.u32(fourCC("VFlt"));
    w.propertyHead("name", 24);
    w.pascalText("Zephra Clarifier v4");
    w.propertyHead("eMNA", 16);
    w.pascalText("Zephra_Video_4");
    w.propertyHead("catg", 16);
    w.pascalText("Zephra Video");
    w.propertyHead("ePVR", 4);
    w.u16(2);
    w.u16(3);
    w.propertyHead("eSVR", 4);
    w.u32(4);
    w.propertyHead("eVER", 4);
    w.u32(0x00300000);
    w.propertyHead("aFLT", 68);
    w.u32(1);
    w.u32(2);
    w.u32(0);
    w.u32(0x0001020C);
    w.u32(1);
    w.paddedText("Zephra_Video", 48);
    w.propertyHead("aPAR", 100); // the hidden cache-reset parameter
    w.paddedText("Cache Reset Parameter xxx", 32);
    w.u32(1);
    w.u32(2);
    w.u32(0);
    w.f64(0.0);
    w.f64(19660800.0);
    w.f64(0.0);
    w.f64(19660800.0);
    w.u32(8);
    w.u32(2);
    w.zeros(16);
    if (w.size() != kPluginDescriptionBytes) throw "plug-in description size";
    return w.bytes();
}

} // namespace

// Kept in the binary even though nothing in the module reads it.
__attribute__((section(".pipl"), used)) constinit const std::array<uint8_t, kPluginDescriptionBytes>
    kPluginDescription = buildDescription();

const std::array<uint8_t, kPluginDescriptionBytes>& pluginDescription() {
    return kPluginDescription;
}
