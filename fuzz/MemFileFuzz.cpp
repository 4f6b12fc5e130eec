// MemFile as the profile and preset readers use it. The input is loaded from a file as the storage's
// contents, then also drives a sequence of writes, reads, seeks, string reads, scrambled blocks and
// checksums, each checked against a plain byte vector that models the storage. Buffers handed to the
// storage have exactly the size asked for, so any access past them shows under AddressSanitizer.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "FuzzSupport.h"
#include "core/Checksum.h"
#include "core/MemFile.h"

namespace {

// The expected state of the storage: `bytes` mirrors its size and contents, `position` its read
// and write position, and each step changes it as the storage should change.
struct Model {
    std::vector<uint8_t> bytes;
    int64_t position = 0;
    int64_t size() const { return static_cast<int64_t>(bytes.size()); }
};

// Besides matching the model, the storage must keep position <= size <= capacity and a null buffer
// exactly when capacity is zero; an empty model skips the byte comparison because the buffer may
// then be null.
void checkAgainst(const MemFile& f, const Model& m) {
    FUZZ_CHECK(f.position() >= 0 && f.position() <= f.size() && f.size() <= f.capacity());
    FUZZ_CHECK((f.data() == nullptr) == (f.capacity() == 0));
    FUZZ_CHECK(f.size() == m.size() && f.position() == m.position);
    FUZZ_CHECK(m.bytes.empty() || std::memcmp(f.data(), m.bytes.data(), m.bytes.size()) == 0);
}

// An exactly sized buffer; a zero size still gives a valid pointer.
std::unique_ptr<uint8_t[]> buffer(int64_t n) {
    return std::make_unique<uint8_t[]>(static_cast<size_t>(std::max<int64_t>(n, 1)));
}

// A write past the end grows the model first: at position 10 of 12 bytes, writing 5 resizes to 15,
// copies into 10..14 and leaves the position at 15; a write inside only overwrites.
void modelWrite(Model& m, const uint8_t* data, int64_t n) {
    if (m.position + n > m.size()) m.bytes.resize(static_cast<size_t>(m.position + n));
    std::copy(data, data + n, m.bytes.begin() + m.position);
    m.position += n;
}

// The 32-bit word low byte first, as case 6 lays out an appended checksum: bytes 01 02 03 04 give
// 0x04030201.
uint32_t storedWord(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Each call takes one operation from the input, checks the storage's answer and moves the model
// the same way; a refused operation must leave the storage unchanged, which the final check
// confirms.
void step(FuzzedDataProvider& in, MemFile& f, Model& m) {
    switch (in.ConsumeIntegralInRange<int>(0, 8)) {
    case 0: { // write
        // Sizes start at -3 so that negative writes are tried; they must be refused and change
        // nothing.
        const int64_t n = in.ConsumeIntegralInRange<int64_t>(-3, 300);
        if (n < 0) {
            uint8_t b = 0;
            FUZZ_CHECK(!f.write(&b, n));
            break;
        }
        // Near the end of the input fewer than n bytes come back, so the count actually taken is
        // what gets written.
        const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(static_cast<size_t>(n));
        auto data = buffer(static_cast<int64_t>(bytes.size()));
        std::copy(bytes.begin(), bytes.end(), data.get());
        FUZZ_CHECK(f.write(data.get(), static_cast<int64_t>(bytes.size())));
        modelWrite(m, data.get(), static_cast<int64_t>(bytes.size()));
        break;
    }
    case 1: { // read
        // The range reaches 3 bytes past the remaining data, so that reads beyond the end are
        // tried; only a zero size or one within the remaining bytes succeeds and moves the
        // position.
        const int64_t n = in.ConsumeIntegralInRange<int64_t>(-3, m.size() - m.position + 3);
        auto out = buffer(n);
        const bool expected = n == 0 || (n > 0 && n <= m.size() - m.position);
        FUZZ_CHECK(f.read(out.get(), n) == expected);
        if (expected && n > 0) {
            FUZZ_CHECK(std::memcmp(out.get(), m.bytes.data() + m.position, static_cast<size_t>(n)) == 0);
            m.position += n;
        }
        break;
    }
    case 2: { // seek
        // A negative place counts as 0, a place past the end extends with zeros, and truncation
        // cuts the size to the place: with 10 bytes, seek(4, true) leaves 4 bytes at position 4,
        // and seek(20, false) leaves 20 bytes, 10..19 zero.
        int64_t p = in.ConsumeIntegralInRange<int64_t>(-5, m.size() + 600);
        const bool truncate = in.ConsumeBool();
        f.seek(p, truncate);
        p = std::max<int64_t>(p, 0);
        if (p > m.size() || truncate) m.bytes.resize(static_cast<size_t>(p), 0);
        m.position = p;
        break;
    }
    case 3: { // zero-terminated string into a field of the given capacity
        // A zero within min(capacity, remaining) is copied along with the text and passed. Without
        // one the read fails but keeps capacity-1 bytes and a terminator: with capacity 5 and
        // "abcdefg" ahead, the field holds "abcd" and a zero, and the position moves by 5.
        const int64_t capacity = in.ConsumeIntegralInRange<int64_t>(-1, 80);
        auto field = std::make_unique<char[]>(static_cast<size_t>(std::max<int64_t>(capacity, 1)));
        std::memset(field.get(), 0x55, static_cast<size_t>(std::max<int64_t>(capacity, 1)));
        const bool ok = f.readString(field.get(), capacity);
        if (capacity <= 0) {
            FUZZ_CHECK(!ok);
            break;
        }
        const int64_t available = std::min(capacity, m.size() - m.position);
        const uint8_t* start = m.bytes.data() + m.position;
        const uint8_t* zero = std::find(start, start + available, uint8_t{0});
        if (zero != start + available) {
            const int64_t n = zero - start + 1;
            FUZZ_CHECK(ok && std::memcmp(field.get(), start, static_cast<size_t>(n)) == 0);
            m.position += n;
        } else {
            FUZZ_CHECK(!ok);
            const int64_t kept = std::min(available, capacity - 1);
            FUZZ_CHECK(std::memcmp(field.get(), start, static_cast<size_t>(kept)) == 0);
            FUZZ_CHECK(field[static_cast<size_t>(kept)] == 0);
            m.position += available;
        }
        break;
    }
    case 4: { // a scrambled block reads back as written and leaves the other bytes alone
        const std::vector<uint8_t> bytes =
            in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 300));
        const uint8_t key = in.ConsumeIntegral<uint8_t>();
        const int64_t n = static_cast<int64_t>(bytes.size());
        auto data = buffer(n);
        std::copy(bytes.begin(), bytes.end(), data.get());
        const int64_t start = m.position;
        FUZZ_CHECK(f.writeScrambled(data.get(), n, key));
        // Only key 0 has a known stored form; for other keys the model takes whatever was stored,
        // and the round trip below is the check.
        if (key == 0 && n > 0) FUZZ_CHECK(std::memcmp(f.data() + start, data.get(), bytes.size()) == 0);
        modelWrite(m, f.data() + start, n); // the stored form, whatever it is
        checkAgainst(f, m);
        f.seek(start, false);
        auto back = buffer(n);
        FUZZ_CHECK(f.readScrambled(back.get(), n, key));
        FUZZ_CHECK(n == 0 || std::memcmp(back.get(), data.get(), static_cast<size_t>(n)) == 0);
        break;
    }
    case 5: { // unscrambling stored bytes and scrambling them again restores them
        // Up to 2 bytes past the remaining data, so that refused reads are tried. Since the
        // model's bytes stay as they were, the final check proves that scrambling again restored
        // them.
        const int64_t n = in.ConsumeIntegralInRange<int64_t>(0, m.size() - m.position + 2);
        const uint8_t key = in.ConsumeIntegral<uint8_t>();
        auto plain = buffer(n);
        const int64_t start = m.position;
        const bool fits = n <= m.size() - m.position;
        FUZZ_CHECK(f.readScrambled(plain.get(), n, key) == fits);
        if (!fits) break;
        f.seek(start, false);
        FUZZ_CHECK(f.writeScrambled(plain.get(), n, key));
        m.position = start + n;
        break;
    }
    case 6: { // appended checksum verifies
        const int64_t start = m.position;
        // Without a buffer, appendChecksum must change nothing. With one, it writes checksum32 of
        // the bytes before the position, low byte first.
        const bool hadBuffer = f.data() != nullptr;
        f.appendChecksum();
        if (!hadBuffer) break;
        const uint32_t sum = checksum32(m.bytes.data(), start);
        const uint8_t word[4] = {static_cast<uint8_t>(sum), static_cast<uint8_t>(sum >> 8),
                                 static_cast<uint8_t>(sum >> 16), static_cast<uint8_t>(sum >> 24)};
        modelWrite(m, word, 4);
        checkAgainst(f, m);
        f.seek(start, false);
        FUZZ_CHECK(f.verifyChecksum());
        break;
    }
    case 7: { // checksum check at any place
        bool expected = false;
        // The word at the position is compared with the checksum of everything before it, and the
        // position moves 4 on a match or a mismatch alike; with fewer than 4 bytes ahead the check
        // fails and nothing moves.
        if (f.data() && m.size() >= 4 && m.size() - m.position >= 4) {
            expected = storedWord(m.bytes.data() + m.position) == checksum32(m.bytes.data(), m.position);
            FUZZ_CHECK(f.verifyChecksum() == expected);
            m.position += 4;
        } else {
            FUZZ_CHECK(!f.verifyChecksum());
        }
        break;
    }
    case 8: { // the buffer moves with the object
        MemFile other(std::move(f));
        // The moved-from object must be empty; the move back restores the same storage for the
        // next steps.
        FUZZ_CHECK(f.data() == nullptr && f.size() == 0 && f.position() == 0 && f.capacity() == 0);
        checkAgainst(other, m);
        f = std::move(other);
        break;
    }
    }
    checkAgainst(f, m);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::filesystem::path path = fuzz::tempPath("memfile.bin");
    fuzz::writeFile(path, data, size);

    // Loading must succeed for any input, even an empty one, and the model starts as the file's
    // bytes at position 0.
    MemFile f(&standardAllocator());
    FUZZ_CHECK(f.load(path));
    Model m;
    m.bytes.assign(data, data + size);
    checkAgainst(f, m);

    FuzzedDataProvider in(data, size);
    // The same bytes that filled the storage also choose the operations, at most 48 of them, until
    // the input runs out.
    for (int i = 0; i < 48 && in.remaining_bytes() > 0; ++i) step(in, f, m);
    return 0;
}
