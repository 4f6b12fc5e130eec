// Writes small cubin images for the stand-in driver: an ELF file for the CUDA machine with one function
// symbol per kernel and, per kernel, the ".nv.info.<name>" records of its parameters (ordinal, offset in
// the parameter block, size), laid out as the compiler lays them out; and the module's globals (such as
// __constant__ tables) as object symbols with their sizes in one constant section.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

// Each entry becomes one global function symbol and one .nv.info.<name> section; the position of a
// size in parameterSizes is its ordinal, and the size, in bytes, also sets its alignment in the
// parameter block.
struct CubinKernel {
    std::string name;
    std::vector<uint32_t> parameterSizes;
};

// Each global gets size zero bytes in .nv.constant3, placed right after the previous global with
// no alignment padding.
struct CubinGlobal {
    std::string name;
    uint64_t size;
};

// Builds every section's bytes first, then names them, then lays the data out after a 64-byte gap,
// appends the section header table and only at the end writes the ELF header into that gap. The
// code relies on the fixed indexes of the first four sections: 1 is .shstrtab, 2 is .strtab, 3 is
// .symtab.
inline std::vector<uint8_t> makeCubin(const std::vector<CubinKernel>& kernels,
                                      const std::vector<CubinGlobal>& globals = {}) {
    // One entry per section header; type, link and entsize go into the header as given, and data
    // is both the section's contents and, by its size, its sh_size.
    struct Section {
        std::string name;
        uint32_t type;
        uint32_t link;
        uint64_t entsize;
        std::vector<uint8_t> data;
    };
    // Appends size raw bytes of an object as it sits in memory, so multi-byte fields go in host
    // byte order.
    auto put = [](std::vector<uint8_t>& out, const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        out.insert(out.end(), bytes, bytes + size);
    };
    // Index 0 is the ELF null section. .strtab starts with one zero byte so that offset 0 is the
    // empty name, and .symtab starts with the 24-byte all-zero null symbol; types 3 and 2 are
    // string and symbol tables, and the symbol table links to section 2 for its names and has
    // 24-byte entries.
    std::vector<Section> sections = {{"", 0, 0, 0, {}},
                                     {".shstrtab", 3, 0, 0, {}},
                                     {".strtab", 3, 0, 0, {0}},
                                     {".symtab", 2, 2, 24, std::vector<uint8_t>(24, 0)}};
    for (const CubinKernel& kernel : kernels) {
        // Taken before the name is appended, so it is the offset of this name in .strtab.
        const uint32_t nameAt = static_cast<uint32_t>(sections[2].data.size());
        put(sections[2].data, kernel.name.c_str(), kernel.name.size() + 1);
        // The index the .text section will have, since it is pushed next; it goes into the
        // symbol's section field.
        const uint16_t textIndex = static_cast<uint16_t>(sections.size());
        // 16 zero bytes of code with type 1 (program data); the symbol written below covers all
        // 16.
        sections.push_back({".text." + kernel.name, 1, 3, 0, std::vector<uint8_t>(16, 0)});
        // Symbol: name, info (global function), other, section, value, size.
        const uint8_t info = 0x12;
        const uint8_t other = 0;
        const uint64_t value = 0;
        const uint64_t size = 16;
        auto& symbols = sections[3].data;
        // These six put calls write one 24-byte ELF64 symbol: 4 + 1 + 1 + 2 + 8 + 8 bytes.
        put(symbols, &nameAt, 4);
        put(symbols, &info, 1);
        put(symbols, &other, 1);
        put(symbols, &textIndex, 2);
        put(symbols, &value, 8);
        put(symbols, &size, 8);

        // Type 0x70000000 is the first processor-specific section type; link 3 ties the records to
        // the symbol table.
        Section records{".nv.info." + kernel.name, 0x70000000, 3, 0, {}};
        uint32_t offset = 0;
        for (size_t i = 0; i < kernel.parameterSizes.size(); ++i) {
            const uint32_t bytes = kernel.parameterSizes[i];
            // Alignment is the parameter size rounded down to a power of two and capped at 8. For
            // addScaled's sizes {8, 8, 4, 4} the offsets come out 0, 8, 16, 20 and the block ends
            // at 24; for fillBytes' {8, 1, 8} the last parameter moves from 9 up to 16, ending at
            // 24.
            const uint32_t align = bytes >= 8 ? 8 : (bytes >= 4 ? 4 : (bytes >= 2 ? 2 : 1));
            offset = (offset + align - 1) / align * align;
            // Each record is 16 bytes: this 4-byte head, whose third byte 12 is the length of the
            // payload that follows (4-byte index, 2-byte ordinal, 2-byte offset, 4-byte packed
            // word).
            const uint8_t head[4] = {4, 0x17, 12, 0};
            const uint32_t index = 0;
            const uint16_t ordinal = static_cast<uint16_t>(i);
            const uint16_t at = static_cast<uint16_t>(offset);
            // The size sits from bit 18 up, above a fixed 0x1F000; a 4-byte parameter gives
            // 0x100000 | 0x1F000 = 0x11F000.
            const uint32_t packed = (bytes << 18) | 0x1F000;
            put(records.data, head, 4);
            put(records.data, &index, 4);
            put(records.data, &ordinal, 2);
            put(records.data, &at, 2);
            put(records.data, &packed, 4);
            offset += bytes;
        }
        sections.push_back(records);
    }
    // With no globals, no constant section and no object symbols are written.
    if (!globals.empty()) {
        // The index the constant section takes when it is pushed after the loop; nothing else is
        // added to sections in between.
        const uint16_t constants = static_cast<uint16_t>(sections.size());
        Section data{".nv.constant3", 1, 0, 0, {}};
        for (const CubinGlobal& global : globals) {
            const uint32_t nameAt = static_cast<uint32_t>(sections[2].data.size());
            put(sections[2].data, global.name.c_str(), global.name.size() + 1);
            // Symbol: name, info (local object, as the compiler marks them), other, section, value, size.
            const uint8_t info = 0x01;
            const uint8_t other = 0;
            // The offset within the constant section, which is the sum of the earlier globals'
            // sizes: sizes 12 and 8 give values 0 and 12 and a 20-byte section.
            const uint64_t value = data.data.size();
            auto& symbols = sections[3].data;
            put(symbols, &nameAt, 4);
            put(symbols, &info, 1);
            put(symbols, &other, 1);
            put(symbols, &constants, 2);
            put(symbols, &value, 8);
            put(symbols, &global.size, 8);
            data.data.resize(data.data.size() + global.size, 0);
        }
        sections.push_back(data);
    }
    // Names are gathered only once every section exists. .shstrtab's own name is appended while
    // its data grows, and the null section's empty name puts a lone zero byte at offset 0.
    std::vector<uint32_t> nameOffsets;
    for (Section& section : sections) {
        nameOffsets.push_back(static_cast<uint32_t>(sections[1].data.size()));
        put(sections[1].data, section.name.c_str(), section.name.size() + 1);
    }

    // Placeholder for the 64-byte ELF header, filled in last once shoff is known.
    std::vector<uint8_t> image(64, 0);
    std::vector<uint64_t> offsets;
    for (const Section& section : sections) {
        while (image.size() % 8) image.push_back(0);
        // Every section's data starts on an 8-byte boundary; an empty section still gets an
        // offset, with size zero.
        offsets.push_back(image.size());
        put(image, section.data.data(), section.data.size());
    }
    while (image.size() % 8) image.push_back(0);
    // The section header table follows the data, 8-byte aligned.
    const uint64_t shoff = image.size();
    for (size_t i = 0; i < sections.size(); ++i) {
        // ELF64 section header: name offset at 0, type at 4, file offset at 24, size at 32, link
        // at 40, entry size at 56; flags, address, info and alignment stay zero.
        uint8_t header[64] = {};
        const uint64_t size = sections[i].data.size();
        std::memcpy(header, &nameOffsets[i], 4);
        std::memcpy(header + 4, &sections[i].type, 4);
        std::memcpy(header + 24, &offsets[i], 8);
        std::memcpy(header + 32, &size, 8);
        std::memcpy(header + 40, &sections[i].link, 4);
        std::memcpy(header + 56, &sections[i].entsize, 8);
        put(image, header, 64);
    }
    // Magic, class 2 (64-bit), data 1 (little-endian), version 1; the remaining ident bytes stay
    // zero.
    const uint8_t ident[8] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    std::memcpy(image.data(), ident, 8);
    // Type 2 is an executable file and machine 190 is the ELF machine number for CUDA; entry
    // point, program header fields and flags stay zero.
    const uint16_t type = 2, machine = 190, ehsize = 64, shentsize = 64;
    // shstrndx 1 points readers at .shstrtab for section names.
    const uint16_t shnum = static_cast<uint16_t>(sections.size()), shstrndx = 1;
    std::memcpy(image.data() + 16, &type, 2);
    std::memcpy(image.data() + 18, &machine, 2);
    std::memcpy(image.data() + 40, &shoff, 8);
    std::memcpy(image.data() + 52, &ehsize, 2);
    std::memcpy(image.data() + 58, &shentsize, 2);
    std::memcpy(image.data() + 60, &shnum, 2);
    std::memcpy(image.data() + 62, &shstrndx, 2);
    return image;
}
