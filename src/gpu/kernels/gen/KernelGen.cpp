// Build-time generator of the kernel sets. The kernel tables (src/gpu/kernels/*.kernels) are the one
// description of every kernel: its set, slot, name and arguments. From them this tool writes
//   interfaces <header> <table>...   the C++ interfaces of the four sets, their slot numbers, a
//                                    forwarding implementation over a launcher, and the argument
//                                    tables the signature checks read;
//   device <folder> <table>...       per set, the device prototypes every kernel source includes (so a
//                                    kernel whose signature drifts from the table does not compile);
//   pack <output.cpp> <symbol> <file> a device program as an LZMA-compressed record in a C++ array.
#include <lzma.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct TypeInfo {
    const char* name;
    bool buffer;
    const char* hostType;   // the C++ parameter type (scalars)
    const char* deviceType; // the element type in the device dialect
    const char* openclType; // the type name an OpenCL kernel argument reports (the dialect's name)
};

const TypeInfo kTypes[] = {
    {"float*", true, nullptr, "float", "float*"},
    {"Int32*", true, nullptr, "Int32", "Int32*"},
    {"Uint32*", true, nullptr, "Uint32", "Uint32*"},
    {"Uint8*", true, nullptr, "Uint8", "Uint8*"},
    {"Uint16*", true, nullptr, "Uint16", "Uint16*"},
    {"Uint8x4*", true, nullptr, "Uint8x4", "Uint8x4*"},
    {"Uint16x4*", true, nullptr, "Uint16x4", "Uint16x4*"},
    {"Int32x4*", true, nullptr, "Int32x4", "Int32x4*"},
    {"Float32x4*", true, nullptr, "Float32x4", "Float32x4*"},
    {"Int32", false, "int32_t", "Int32", "Int32"},
    {"Uint32", false, "uint32_t", "Uint32", "Uint32"},
    {"float", false, "float", "float", "float"},
    {"Int64", false, "GPUOffsetType", "ZKOffset", "ZKOffset"},
};

const TypeInfo* findType(const std::string& name) {
    for (const TypeInfo& type : kTypes)
        if (name == type.name) return &type;
    return nullptr;
}

struct Argument {
    std::string name;
    const TypeInfo* type;
};

struct Kernel {
    int slot = -1;
    std::string name;
    std::vector<Argument> arguments;
    std::vector<int> tables;
};

struct Table {
    int index = -1;
    std::string name;
    long bytes = 0;
    std::string elementType;
};

struct KernelSet {
    std::string id; // math, filter, sad, motion
    std::string interfaceName, cudaClass, openclClass, threadData, tableName;
    std::vector<Table> tables;
    std::vector<Kernel> kernels;
};

// The sets in registration order, with the identifiers the code uses for them.
struct SetName {
    const char* id;
    const char* cname; // Math, Filter, SADFilter, Motion
    const char* slotNamespace;
};
const SetName kSetNames[] = {
    {"math", "Math", "mathKernel"},
    {"filter", "Filter", "filterKernel"},
    {"sad", "SADFilter", "sadFilterKernel"},
    {"motion", "Motion", "motionKernel"},
};

[[noreturn]] void die(const std::string& where, const std::string& message) {
    std::cerr << where << ": " << message << "\n";
    std::exit(1);
}

bool isIdentifier(const std::string& text) {
    if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_')) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; });
}

void readTable(const std::string& path, std::map<std::string, KernelSet>& sets) {
    std::ifstream in(path);
    if (!in) die(path, "cannot be read");
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string where = path + ":" + std::to_string(number);
        if (const size_t hash = line.find('#'); hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string token; words >> token;) tokens.push_back(token);
        if (tokens.empty()) continue;
        const std::string& kind = tokens[0];
        if (kind == "set") {
            if (tokens.size() != 7) die(where, "set <id> <interface> <cuda> <opencl> <record> <table>");
            KernelSet& set = sets[tokens[1]];
            if (!set.id.empty()) die(where, "set " + tokens[1] + " described twice");
            set.id = tokens[1];
            set.interfaceName = tokens[2];
            set.cudaClass = tokens[3];
            set.openclClass = tokens[4];
            set.threadData = tokens[5];
            set.tableName = tokens[6];
        } else if (kind == "table") {
            if (tokens.size() != 6) die(where, "table <set> <index> <name> <bytes> <element type>");
            Table table;
            table.index = std::stoi(tokens[2]);
            table.name = tokens[3];
            table.bytes = std::stol(tokens[4]);
            table.elementType = tokens[5];
            if (!isIdentifier(table.name) || table.bytes <= 0) die(where, "bad table");
            sets[tokens[1]].tables.push_back(table);
        } else if (kind == "kernel") {
            if (tokens.size() < 4) die(where, "kernel <set> <slot> <name> <argument>...");
            Kernel kernel;
            kernel.slot = std::stoi(tokens[2]);
            kernel.name = tokens[3];
            if (!isIdentifier(kernel.name)) die(where, "bad kernel name");
            for (size_t i = 4; i < tokens.size(); ++i) {
                const std::string& token = tokens[i];
                if (token[0] == '@') {
                    kernel.tables.push_back(std::stoi(token.substr(1)));
                    continue;
                }
                if (!kernel.tables.empty()) die(where, "arguments after a table");
                const size_t colon = token.find(':');
                if (colon == std::string::npos) die(where, "argument without type: " + token);
                Argument argument{token.substr(0, colon), findType(token.substr(colon + 1))};
                if (!isIdentifier(argument.name)) die(where, "bad argument name: " + token);
                if (argument.type == nullptr) die(where, "unknown argument type: " + token);
                for (const Argument& other : kernel.arguments)
                    if (other.name == argument.name ||
                        (other.type->buffer && other.name + "Offset" == argument.name) ||
                        (argument.type->buffer && argument.name + "Offset" == other.name))
                        die(where, "argument named twice: " + argument.name);
                kernel.arguments.push_back(argument);
            }
            sets[tokens[1]].kernels.push_back(kernel);
        } else {
            die(where, "unknown record " + kind);
        }
    }
}

std::vector<KernelSet> readTables(int count, char** paths) {
    std::map<std::string, KernelSet> byId;
    for (int i = 0; i < count; ++i) readTable(paths[i], byId);
    std::vector<KernelSet> sets;
    for (const SetName& name : kSetNames) {
        auto found = byId.find(name.id);
        if (found == byId.end() || found->second.id.empty()) die(name.id, "kernel set not described");
        KernelSet set = found->second;
        std::sort(set.kernels.begin(), set.kernels.end(),
                  [](const Kernel& a, const Kernel& b) { return a.slot < b.slot; });
        for (size_t i = 0; i < set.kernels.size(); ++i)
            if (set.kernels[i].slot != static_cast<int>(i))
                die(name.id, "slot " + std::to_string(i) + " missing or described twice");
        for (size_t i = 0; i < set.kernels.size(); ++i)
            for (size_t j = i + 1; j < set.kernels.size(); ++j)
                if (set.kernels[i].name == set.kernels[j].name)
                    die(name.id, "kernel named twice: " + set.kernels[i].name);
        std::sort(set.tables.begin(), set.tables.end(),
                  [](const Table& a, const Table& b) { return a.index < b.index; });
        for (size_t i = 0; i < set.tables.size(); ++i)
            if (set.tables[i].index != static_cast<int>(i)) die(name.id, "constant tables not numbered 0..");
        for (const Kernel& kernel : set.kernels)
            for (int table : kernel.tables)
                if (table < 0 || table >= static_cast<int>(set.tables.size()))
                    die(name.id, kernel.name + " reads an unknown table");
        sets.push_back(set);
        byId.erase(found);
    }
    if (!byId.empty()) die(byId.begin()->first, "unknown kernel set");
    return sets;
}

// Bytes of a scalar argument, or of a buffer's allocation handle.
int argumentBytes(const Argument& argument) {
    return argument.type->buffer || std::strcmp(argument.type->name, "Int64") == 0 ? 8 : 4;
}

// The C++ parameter list of a kernel operation after grid and block.
std::string hostParameters(const Kernel& kernel) {
    std::string out;
    for (const Argument& argument : kernel.arguments) {
        if (argument.type->buffer)
            out += ", uint64_t " + argument.name + ", GPUOffsetType " + argument.name + "Offset";
        else
            out += std::string(", ") + argument.type->hostType + " " + argument.name;
    }
    return out;
}

int argumentCount(const Kernel& kernel) {
    int count = 0;
    for (const Argument& argument : kernel.arguments) count += argument.type->buffer ? 2 : 1;
    return count;
}

void writeIfChanged(const std::string& path, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (in) {
        std::stringstream old;
        old << in.rdbuf();
        if (old.str() == text) return;
    }
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) die(path, "cannot be written");
}

int writeInterfaces(const std::string& path, const std::vector<KernelSet>& sets) {
    std::ostringstream h;
    h << "// Generated from the kernel tables (src/gpu/kernels/*.kernels) at build time; do not edit.\n"
         "#pragma once\n\n#include <cstdint>\n\n"
         "// The size of a launch in blocks (grid) or in threads per block.\n"
         "struct GPUDim3 {\n    uint32_t x = 1;\n    uint32_t y = 1;\n    uint32_t z = 1;\n};\n"
         "// Element offset of a buffer argument, in elements of the kernel argument's type.\n"
         "using GPUOffsetType = int64_t;\n"
         "// One kernel argument as the launch passes it: its address and its size in bytes.\n"
         "struct GPUKernelArgument {\n    const void* data;\n    uint32_t size;\n};\n\n";

    // Argument tables for the signature checks.
    h << "struct GPUKernelSignature {\n    const char* name;\n    int argumentCount;      // without the "
         "constant tables\n"
         "    const uint8_t* argumentSizes;\n    const char* const* openclTypes; // OpenCL C types, tables "
         "included\n    int tableCount;\n    const int* tables;\n};\n"
         "struct GPUConstantTableDescription {\n    const char* name;\n    uint32_t bytes;\n};\n"
         "struct GPUKernelSetDescription {\n    const char* interfaceName;\n    const char* cudaClass;\n"
         "    const char* openclClass;\n    int kernelCount;\n    const GPUKernelSignature* kernels;\n"
         "    int tableCount;\n    const GPUConstantTableDescription* tables;\n};\n\n";

    for (size_t s = 0; s < sets.size(); ++s) {
        const KernelSet& set = sets[s];
        const SetName& names = kSetNames[s];
        const bool hasTables = !set.tables.empty();
        h << "// ---- " << names.cname << " kernel set ----\n\n";
        h << "namespace " << names.slotNamespace << " {\nenum : int {\n";
        for (const Kernel& kernel : set.kernels) h << "    " << kernel.name << " = " << kernel.slot << ",\n";
        h << "    count = " << set.kernels.size() << "\n};\n}\n\n";

        h << "class " << set.interfaceName << " {\npublic:\n";
        for (const Kernel& kernel : set.kernels)
            h << "    virtual void " << kernel.name << "(const GPUDim3& grid, const GPUDim3& block"
              << hostParameters(kernel) << ") = 0;\n";
        h << "    // Per kernel in slot order: the largest group the calling thread's device accepts.\n"
             "    virtual const uint64_t* uOi6jA() = 0;\n";
        if (hasTables)
            h << "    // Copies bytes into constant table `index` of the calling thread's device program.\n"
                 "    virtual void MbtI3Sv(const void* source, int index, uint64_t bytes) = 0;\n";
        h << "\nprotected:\n    ~" << set.interfaceName << "() = default;\n};\n\n";

        h << "// Every operation of the set over a launcher: launch(slot, grid, block, arguments, count),\n"
             "// limits()"
          << (hasTables ? " and upload(source, index, bytes)" : "") << ".\n";
        h << "template <class Launcher>\nclass " << set.interfaceName << "Over : public " << set.interfaceName
          << " {\npublic:\n";
        for (const Kernel& kernel : set.kernels) {
            h << "    void " << kernel.name << "(const GPUDim3& grid, const GPUDim3& block"
              << hostParameters(kernel) << ") override {\n        const GPUKernelArgument arguments[] = {";
            bool first = true;
            for (const Argument& argument : kernel.arguments) {
                h << (first ? "" : ", ") << "{&" << argument.name << ", " << argumentBytes(argument) << "}";
                if (argument.type->buffer) h << ", {&" << argument.name << "Offset, 8}";
                first = false;
            }
            h << "};\n        Launcher::launch(" << kernel.slot << ", grid, block, arguments, "
              << argumentCount(kernel) << ");\n    }\n";
        }
        h << "    const uint64_t* uOi6jA() override { return Launcher::limits(); }\n";
        if (hasTables)
            h << "    void MbtI3Sv(const void* source, int index, uint64_t bytes) override {\n"
                 "        Launcher::upload(source, index, bytes);\n    }\n";
        h << "};\n\n";

        // Argument tables for the signature checks.
        h << "namespace " << names.slotNamespace << " {\n";
        for (const Kernel& kernel : set.kernels) {
            h << "inline constexpr uint8_t " << kernel.name << "Sizes[] = {";
            bool first = true;
            for (const Argument& argument : kernel.arguments) {
                h << (first ? "" : ", ")
                  << (argument.type->buffer ? "8, 8" : std::to_string(argumentBytes(argument)));
                first = false;
            }
            if (kernel.arguments.empty()) h << "0";
            h << "};\ninline constexpr const char* " << kernel.name << "Types[] = {";
            first = true;
            for (const Argument& argument : kernel.arguments) {
                h << (first ? "" : ", ") << '"' << argument.type->openclType << '"';
                if (argument.type->buffer) h << ", \"ZKOffset\"";
                first = false;
            }
            for (int table : kernel.tables) {
                h << (first ? "" : ", ") << '"' << set.tables[static_cast<size_t>(table)].elementType
                  << "*\"";
                first = false;
            }
            h << "};\n";
            if (!kernel.tables.empty()) {
                h << "inline constexpr int " << kernel.name << "Tables[] = {";
                for (size_t t = 0; t < kernel.tables.size(); ++t) h << (t ? ", " : "") << kernel.tables[t];
                h << "};\n";
            }
        }
        h << "inline constexpr GPUKernelSignature kernels[] = {\n";
        for (const Kernel& kernel : set.kernels)
            h << "    {\"" << kernel.name << "\", " << argumentCount(kernel) << ", " << kernel.name
              << "Sizes, " << kernel.name << "Types, " << kernel.tables.size() << ", "
              << (kernel.tables.empty() ? std::string("nullptr") : kernel.name + "Tables") << "},\n";
        h << "};\n";
        if (hasTables) {
            h << "inline constexpr GPUConstantTableDescription tables[] = {\n";
            for (const Table& table : set.tables)
                h << "    {\"" << table.name << "\", " << table.bytes << "},\n";
            h << "};\n";
        }
        h << "inline constexpr GPUKernelSetDescription description = {\"" << set.interfaceName << "\", \""
          << set.cudaClass << "\", \"" << set.openclClass << "\", count, kernels, " << set.tables.size()
          << ", " << (hasTables ? "tables" : "nullptr") << "};\n}\n\n";
    }
    writeIfChanged(path, h.str());
    return 0;
}

std::string deviceParameters(const KernelSet& set, const Kernel& kernel) {
    std::string out;
    bool first = true;
    for (const Argument& argument : kernel.arguments) {
        out += first ? "" : ", ";
        first = false;
        if (argument.type->buffer)
            out += std::string("ZK_GLOBAL ") + argument.type->deviceType + "* " + argument.name +
                   ", ZKOffset " + argument.name + "Offset";
        else
            out += std::string(argument.type->deviceType) + " " + argument.name;
    }
    for (int index : kernel.tables) {
        const Table& table = set.tables[static_cast<size_t>(index)];
        out += " ZK_TABLE_PARAM(" + table.elementType + ", " + table.name + ")";
    }
    return out;
}

long elementBytes(const std::string& type) {
    if (type == "Uint8" || type == "Int8") return 1;
    if (type == "Uint16" || type == "Int16") return 2;
    return 4;
}

int writeDevice(const std::string& folder, const std::vector<KernelSet>& sets) {
    for (size_t s = 0; s < sets.size(); ++s) {
        const KernelSet& set = sets[s];
        const std::string cname = kSetNames[s].cname;
        std::ostringstream p;
        p << "// Generated from the kernel tables at build time; do not edit.\n"
             "// The prototypes of the "
          << cname << " set: a kernel whose definition differs from its table entry does not compile.\n";
        for (const Table& table : set.tables)
            p << "ZK_TABLE_GLOBAL(" << table.elementType << ", " << table.name << ", "
              << table.bytes / elementBytes(table.elementType) << ")\n";
        for (const Kernel& kernel : set.kernels)
            p << "ZK_KERNEL void " << kernel.name << "(" << deviceParameters(set, kernel) << ");\n";
        writeIfChanged(folder + "/" + cname + "Prototypes.zk", p.str());
    }
    return 0;
}

// Record layout: unpacked size, packed size, five LZMA property bytes, three zero bytes, raw LZMA data.
int pack(const std::string& output, const std::string& symbol, const std::string& input) {
    std::ifstream in(input, std::ios::binary);
    if (!in) die(input, "cannot be read");
    const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    lzma_options_lzma options{};
    if (lzma_lzma_preset(&options, 6) != 0) die(input, "no LZMA preset");
    options.dict_size = 1u << 22;
    options.lc = 3;
    options.lp = 0;
    options.pb = 2;
    lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::vector<uint8_t> packed(data.size() + data.size() / 2 + 4096);
    size_t packedSize = 0;
    if (lzma_raw_buffer_encode(filters, nullptr, data.data(), data.size(), packed.data(), &packedSize,
                               packed.size()) != LZMA_OK)
        die(input, "cannot be compressed");

    std::vector<uint8_t> record(16, 0);
    auto put32 = [&](size_t at, uint32_t value) {
        for (int i = 0; i < 4; ++i) record[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put32(0, static_cast<uint32_t>(data.size()));
    put32(4, static_cast<uint32_t>(packedSize));
    record[8] = static_cast<uint8_t>((options.pb * 5 + options.lp) * 9 + options.lc);
    put32(9, options.dict_size);
    record.insert(record.end(), packed.begin(), packed.begin() + static_cast<long>(packedSize));

    std::ostringstream out;
    out << "// Generated at build time from " << input.substr(input.find_last_of('/') + 1)
        << "; do not edit.\n#include <cstdint>\n\nalignas(16) extern const uint8_t " << symbol
        << "[];\nalignas(16) const uint8_t " << symbol << "[] = {";
    for (size_t i = 0; i < record.size(); ++i) out << (i % 24 ? "" : "\n   ") << ' ' << int(record[i]) << ',';
    out << "\n};\n";
    writeIfChanged(output, out.str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "interfaces") == 0)
        return writeInterfaces(argv[2], readTables(argc - 3, argv + 3));
    if (argc >= 4 && std::strcmp(argv[1], "device") == 0)
        return writeDevice(argv[2], readTables(argc - 3, argv + 3));
    if (argc == 5 && std::strcmp(argv[1], "pack") == 0) return pack(argv[2], argv[3], argv[4]);
    std::cerr << "usage: KernelGen interfaces <header> <table>... | device <folder> <table>... |"
                 " pack <output.cpp> <symbol> <file>\n";
    return 2;
}
