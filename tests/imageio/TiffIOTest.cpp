// The TIFF byte streams: swap primitives, mode strings, files through descriptors and memory blocks
// with their bounds.
#include "imageio/tiff/TiffIO.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>

#include "ExternalTools.h"
#include "TiffTestSupport.h"
#include "imageio/tiff/TiffError.h"

namespace {

using tifftest::raised;

// swapBytes16/32/64 reverse bytes in place, and the array forms do the same for each element of
// the given count. The stream's swabLong and swabDouble behave differently: they act only when
// kTiffSwab is set in its flags.
TEST(TiffIO, SwapPrimitivesReverseBytesAndTheStreamSwapsOnlyWhenFlagged) {
    uint16_t a = 0x1234;
    uint32_t b = 0x12345678;
    uint64_t c = 0x0102030405060708ull;
    swapBytes16(&a);
    swapBytes32(&b);
    swapBytes64(&c);
    EXPECT_EQ(a, 0x3412);
    EXPECT_EQ(b, 0x78563412u);
    EXPECT_EQ(c, 0x0807060504030201ull);
    uint16_t shorts[2] = {0x0102, 0x0304};
    uint32_t longs[2] = {0x01020304, 0x05060708};
    uint64_t quads[1] = {0x1122334455667788ull};
    swapArray16(shorts, 2);
    swapArray32(longs, 2);
    swapArray64(quads, 1);
    EXPECT_EQ(shorts[1], 0x0403);
    EXPECT_EQ(longs[1], 0x08070605u);
    EXPECT_EQ(quads[0], 0x8877665544332211ull);

    // The block only gives the stream something to wrap; the checks below read nothing from it.
    uint8_t block[1] = {};
    TiffIO stream(block, 1, kTiffModeRead);
    uint32_t v = 0x01020304;
    double d = 1.0;
    stream.swabLong(&v);
    stream.swabDouble(&d);
    // With kTiffSwab clear, both calls leave their values unchanged.
    EXPECT_EQ(v, 0x01020304u);
    EXPECT_EQ(d, 1.0);
    stream.flags |= kTiffSwab;
    stream.swabLong(&v);
    stream.swabDouble(&d);
    EXPECT_EQ(v, 0x04030201u);
    // 1.0 is stored as 0x3FF0000000000000, and reversing its eight bytes gives 0x000000000000F03F.
    // It is compared through memcpy because the swapped double is no longer the intended number.
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    EXPECT_EQ(bits, 0x000000000000F03Full);
}

// The mode comes from the first letter, and after "r" a "+" changes it. A following "b" or "C"
// leaves the result as it was, and "w+" gives the same as "w".
TEST(TiffIO, ModeStringsGiveTheOpenModeByTheirFirstLetter) {
    struct Case {
        const char* text;
        uint32_t mode;
    };
    for (const Case& c : {Case{"r", 0}, Case{"rb", 0}, Case{"r+", 2}, Case{"rC", 0}, Case{"a", 258},
                          Case{"w", 770}, Case{"wb", 770}, Case{"w+", 770}})
        EXPECT_EQ(TiffIO::parseMode(c.text), c.mode) << c.text;
    // An unknown first letter raises 4001 naming that letter, even when a valid letter follows it.
    const TiffError e = raised([] { TiffIO::parseMode("xr"); });
    EXPECT_EQ(e.code(), 4001);
    EXPECT_STREQ(e.what(), "Invalid file mode letter: x");
}

// Memory blocks: reads and writes stay inside the block, checked in 64 bits, and a refused call moves
// nothing.
TEST(TiffIO, MemoryStreamsStayInsideTheirBlock) {
    // Each byte holds its own index, so reading 6 bytes from offset 10 leaves 15 in out[5].
    std::vector<uint8_t> block(16);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
    TiffIO stream(block.data(), 16, kTiffModeRead);
    // size() reports the high-water mark of writes, not the block length, so a stream that has
    // only been read reports 0.
    EXPECT_EQ(stream.size(), 0u); // nothing written
    uint8_t out[20] = {};
    EXPECT_EQ(stream.seek(10, kTiffSeekSet), 10u);
    EXPECT_EQ(stream.read(out, 6), 6); // exactly up to the end
    EXPECT_EQ(out[5], 15);
    stream.seek(10, kTiffSeekSet);
    // 10 + 7 = 17 passes the 16-byte block by one, so the read is refused with 4002. The message
    // gives the offset, the requested size and the block size.
    TiffError e = raised([&] { stream.read(out, 7); });
    EXPECT_EQ(e.code(), 4002);
    EXPECT_STREQ(e.what(),
                 "TiffMemoryIO::read - can't read beyond image buffer, current offset: 10, size: 7, "
                 "buffer size: 16");
    EXPECT_EQ(stream.seek(0, kTiffSeekCur), 10u); // the offset stayed

    // Offsets of 2^31 and more, and sums that wrap in 32 bits, never reach the block.
    for (const uint32_t offset : {0x80000000u, 0xFFFFFFFFu, 0xFFFFFFF8u}) {
        // Seek accepts and returns each offset as given, but 8-byte reads and writes from it are
        // refused. For example, 0xFFFFFFF8 + 8 wraps to 0 in 32 bits, while a 64-bit sum gives
        // 2^32, past the block.
        EXPECT_EQ(stream.seek(static_cast<int32_t>(offset), kTiffSeekSet), offset);
        EXPECT_EQ(raised([&] { stream.read(out, 8); }).code(), 4002) << offset;
        EXPECT_EQ(raised([&] { stream.write(out, 8); }).code(), 4003) << offset;
    }
    stream.seek(0, kTiffSeekSet);
    // Negative sizes are refused as well, and none of these refused calls moves the offset from 0.
    EXPECT_EQ(raised([&] { stream.read(out, -1); }).code(), 4002);
    EXPECT_EQ(raised([&] { stream.write(out, INT_MIN); }).code(), 4003);
    EXPECT_EQ(stream.seek(0, kTiffSeekCur), 0u);
    // readableSize() covers the whole 16-byte block even though size() is still 0.
    EXPECT_EQ(stream.readableSize(), 16u);
}

TEST(TiffIO, MemoryWritesRaiseTheHighWaterMarkWhichIsTheSize) {
    std::vector<uint8_t> block(12, 0xEE);
    TiffIO stream(block.data(), 12, kTiffModeWrite);
    const uint8_t ten[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The first write moves the mark to 10. The 2-byte write at 4 ends at 6, below the mark, so
    // size() stays 10.
    EXPECT_EQ(stream.write(ten, 10), 10);
    stream.seek(4, kTiffSeekSet);
    EXPECT_EQ(stream.write(ten, 2), 2);
    EXPECT_EQ(stream.size(), 10u);
    EXPECT_EQ(stream.seek(100, kTiffSeekEnd), 10u); // to the mark; the distance is not added
    // The seek left the offset at 10, and 10 + 3 = 13 passes the 12-byte block.
    const TiffError e = raised([&] { stream.write(ten, 3); });
    EXPECT_EQ(e.code(), 4003);
    EXPECT_STREQ(e.what(),
                 "TiffMemoryIO::write - can't write beyond image buffer, current offset: 10, size: 3, "
                 "buffer size: 12");
    EXPECT_EQ(block[10], 0xEE); // nothing of the refused write arrived
    // The overwrite at offset 4 replaced the 5 from the first write with ten[0].
    EXPECT_EQ(block[4], 1);
    EXPECT_EQ(block[9], 10);
    stream.closeIO(); // the block stays the caller's
    EXPECT_EQ(stream.io, nullptr);
}

TEST(TiffIO, FilesOpenInEachModeAsTheModeTableSays) {
    testtools::ScratchDir dir;
    const auto path = dir / "modes.tif";
    const uint8_t seven[7] = {'a', 'b', 'c', 'd', 'e', 'f', 'g'};

    EXPECT_EQ(raised([&] { TiffIO::open(path, "r"); }).code(), 4001); // no such file yet
    {
        std::unique_ptr<TiffIO> w(TiffIO::open(path, "w"));
        EXPECT_EQ(w->mode, 770u);
        EXPECT_EQ(w->write(seven, 7), 7);
        EXPECT_EQ(w->size(), 7u);
        w->closeIO();
    }
    {
        std::unique_ptr<TiffIO> rw(TiffIO::open(path, "r+")); // no truncation
        EXPECT_EQ(rw->size(), 7u);
        uint8_t got[7] = {};
        EXPECT_EQ(rw->read(got, 7), 7);
        EXPECT_EQ(got[6], 'g');
        EXPECT_EQ(rw->read(got, 7), 0); // at the end: a short count, not an exception
        // A negative absolute position is refused with kTiffBadPosition. From the end, -2 on a
        // 7-byte file gives 5.
        EXPECT_EQ(rw->seek(-1, kTiffSeekSet), kTiffBadPosition);
        EXPECT_EQ(rw->seek(-2, kTiffSeekEnd), 5u);
        rw->closeIO();
    }
    {
        // The same "a" that fails on this existing file succeeds on a new path below.
        const TiffError e = raised([&] { TiffIO::open(path, "a"); }); // exists already
        EXPECT_EQ(e.code(), 4001);
        EXPECT_EQ(std::string(e.what()), "Could not open file: " + path.string());
    }
    {
        std::unique_ptr<TiffIO> w(TiffIO::open(path, "w")); // truncates
        EXPECT_EQ(w->size(), 0u);
        // Closing twice closes the descriptor once.
        const int fd = w->handle;
        w->io->close();
        EXPECT_EQ(w->handle, -1);
        w->io->close();
        // F_GETFD failing shows that the descriptor number is no longer open.
        EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
        w->closeIO();
    }
    {
        // "a" creates the missing file. A second stream opened with "r" gets mode 0.
        std::unique_ptr<TiffIO> a(TiffIO::open(dir / "new.tif", "a"));
        EXPECT_EQ(a->mode, 258u);
        std::unique_ptr<TiffIO> r(TiffIO::open(dir / "new.tif", "r"));
        EXPECT_EQ(r->mode, 0u);
        EXPECT_EQ(r->write(seven, 7), 0); // a read-only descriptor writes nothing
    }
}

} // namespace
