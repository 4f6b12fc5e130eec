// Small helpers the GPU tests share: the code of a thrown GPUError, and device-program records packed
// the way the build packs them.
#pragma once

#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/GPUApi.h"
#include "gpu/GPUInterface.h"

// The code of the GPUError the call throws; 0 when it throws none.
template <typename Call> uint32_t thrownCode(Call&& call) {
    try {
        call();
    } catch (const GPUError& e) {
        return e.code;
    }
    return 0;
}

// A device-program record: the 16-byte header, then raw LZMA data (with an end marker when asked).
inline std::vector<uint8_t> packDeviceRecord(const uint8_t* data, size_t size, bool endMarker = false) {
    lzma_options_lzma options{};
    EXPECT_FALSE(lzma_lzma_preset(&options, 6));
    options.dict_size = 1u << 22;
    options.ext_flags = endMarker ? LZMA_LZMA1EXT_ALLOW_EOPM : 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::vector<uint8_t> packed(size + size / 2 + 1024);
    size_t packedSize = 0;
    EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, data, size, packed.data(), &packedSize, packed.size()),
              LZMA_OK);
    DeviceBinaryRecord header{};
    header.unpackedSize = static_cast<uint32_t>(size);
    header.packedSize = static_cast<uint32_t>(packedSize);
    lzma_filter plain{LZMA_FILTER_LZMA1, &options};
    uint32_t propertiesSize = 0;
    EXPECT_EQ(lzma_properties_size(&propertiesSize, &plain), LZMA_OK);
    EXPECT_EQ(propertiesSize, 5u);
    EXPECT_EQ(lzma_properties_encode(&plain, header.lzmaProperties), LZMA_OK);
    std::vector<uint8_t> record(sizeof header + packedSize);
    std::memcpy(record.data(), &header, sizeof header);
    std::memcpy(record.data() + sizeof header, packed.data(), packedSize);
    return record;
}
inline std::vector<uint8_t> packDeviceRecord(const std::vector<uint8_t>& data, bool endMarker = false) {
    return packDeviceRecord(data.data(), data.size(), endMarker);
}
inline std::vector<uint8_t> packDeviceRecord(const std::string& text) {
    return packDeviceRecord(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
