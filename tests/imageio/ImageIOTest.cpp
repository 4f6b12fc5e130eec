/*
 * These tests pin down which parts of an ImageIO survive each step of its life: construction,
 * releaseFileData, release, destruction through the Image base, reallocation, copyFrom and
 * copyInfoFrom. They also check ImageMarkerList's fixed capacity and ExifDeviceInfo::clear.
 * fillAsRead sets up the state a JPEG reader would leave. keepRecordingDirectory adds TIFF objects
 * whose destructors bump test-owned counters, so each test can count deletions. TempFile supplies
 * a real file whose removal can be observed, and expectNoFileData lists the default values that
 * mean "no file facts".
 */
#include "imageio/ImageIO.h"
#include "imageio/tiff/TiffImageFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Checks the object byte by byte rather than field by field, so a clear() that skipped any byte
// would fail here.
bool allZero(const ExifDeviceInfo& info) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&info);
    for (size_t i = 0; i < sizeof info; ++i)
        if (bytes[i] != 0) return false;
    return true;
}

// A TIFF structure that reports its deletion.
struct RecordingTiffFile : TiffImageFile {
    explicit RecordingTiffFile(int& deleted) : deleted(deleted) {}
    // The counter is held by reference, so it outlives this object; an expected value of 1 also
    // catches a double deletion.
    ~RecordingTiffFile() override { ++deleted; }
    int& deleted;
};

// A tag entry whose stored copies report their deletion, so a directory holding one reports its own.
struct RecordingEntry : TiffTagEntry {
    // Only objects made by clone() count their deletion, so destroying the temporary passed to
    // addTag leaves the counter at 0.
    RecordingEntry(int& deleted, bool counts)
        : TiffTagEntry(65000, kTiffUndefined, 0), deleted(deleted), counts(counts) {}
    ~RecordingEntry() override { deleted += counts ? 1 : 0; }
    TiffTagEntry* clone() const override { return new RecordingEntry(deleted, true); }
    std::ostream& print(std::ostream& out) const override { return out; }
    int& deleted;
    bool counts;
};

// The pair keepTiffDirectory leaves: a never-opened structure with one main directory, which the
// ImageIO also holds on its own.
void keepRecordingDirectory(ImageIO& io, int& fileDeleted, int& directoryDeleted) {
    io.tiffFile = new RecordingTiffFile(fileDeleted);
    // The directory comes from the file's own appendDirectory, so two members point into one
    // structure; tests expect exactly one deletion of each.
    io.tiffDirectory = io.tiffFile->appendDirectory();
    io.tiffDirectory->addTag(RecordingEntry(directoryDeleted, false));
}

// A temporary file that removes itself if the test did not.
struct TempFile {
    explicit TempFile(const std::string& name)
        : path(fs::temp_directory_path() / (name + "-" + std::to_string(::getpid()))) {
        // Writing content makes the file exist, so its later removal can be seen with fs::exists.
        std::ofstream(path) << "scratch";
    }
    ~TempFile() {
        // The error_code overload keeps the destructor from throwing when the code under test
        // already removed the file.
        std::error_code ignored;
        fs::remove(path, ignored);
    }
    fs::path path;
};

// An ImageIO as a JPEG reader would leave it: planes, markers, camera facts, resolution and times.
void fillAsRead(ImageIO& io, int64_t width, int64_t height) {
    // A failed ASSERT here returns only from this helper, and the calling test goes on.
    ASSERT_TRUE(io.allocate(width, height, kDepth8u, false, false));
    // Plane p is filled with 10*(p+1), giving 10, 20 and 30; for 8x4 that is 32 bytes per plane,
    // and a later check expects 20 in planes[1].
    for (int p = 0; p < 3; ++p) std::memset(io.planes[p], 10 * (p + 1), static_cast<size_t>(width * height));
    const uint8_t app1[] = {'E', 'x', 'i', 'f', 0, 0, 1, 2, 3};
    // Together with the comment marker this gives the two markers that later tests expect to be
    // kept or dropped.
    ASSERT_TRUE(io.markers.add(0xE1, app1, sizeof app1));
    ASSERT_TRUE(io.markers.add(0xFE, "comment", 7));
    io.camera.valid = 1;
    std::strcpy(io.camera.make, "Maker");
    std::strcpy(io.camera.model, "Model 7");
    io.camera.iso = 400;
    io.camera.isoValid = 1;
    io.resolutionX = 300.0f;
    io.resolutionY = 150.0f;
    io.jpegQuality = 92;
    io.sourceKind = kSourceJpeg;
    io.creationTime = 111;
    io.lastAccessTime = 222;
    io.lastWriteTime = 333;
    io.fileTimesValid = true;
}

void expectNoFileData(const ImageIO& io) {
    EXPECT_EQ(io.markers.count, 0);
    EXPECT_EQ(io.tiffFile, nullptr);
    EXPECT_EQ(io.tiffDirectory, nullptr);
    EXPECT_TRUE(allZero(io.camera));
    EXPECT_EQ(io.jpegQuality, kDefaultJpegQuality);
    EXPECT_EQ(io.resolutionX, 72.0f);
    EXPECT_EQ(io.resolutionY, 72.0f);
    EXPECT_EQ(io.sourceKind, kSourceNone);
    EXPECT_FALSE(io.fileTimesValid);
}

// A fresh object must match the state that releaseFileData leaves.
TEST(ImageIO, StartsWithoutFileFacts) {
    ImageIO io;
    expectNoFileData(io);
    EXPECT_FALSE(io.allocated);
    EXPECT_EQ(io.planes[0], nullptr);
    EXPECT_FALSE(io.cancelRequested.load());
    EXPECT_TRUE(io.tempFilePath.empty());
}

TEST(ImageMarkerList, HoldsCopiesOfAtMost32MarkersAndFreesThemOnClear) {
    ImageMarkerList list;
    list.clear(); // empty: nothing to do
    EXPECT_EQ(list.count, 0);
    for (int i = 0; i < ImageMarkerList::kMaxMarkers; ++i) {
        const uint8_t bytes[3] = {static_cast<uint8_t>(i), 0xAB, static_cast<uint8_t>(255 - i)};
        // Codes cycle through 0xE0 to 0xEF, so entry 31 gets 0xE0 + 15, and its bytes are 31 and
        // 255 - 31 = 224.
        ASSERT_TRUE(list.add(static_cast<uint8_t>(0xE0 + i % 16), bytes, sizeof bytes)) << i;
    }
    const uint8_t extra = 1;
    EXPECT_FALSE(list.add(0xE2, &extra, 1));
    ASSERT_EQ(list.count, 32);
    EXPECT_EQ(list.entries[31].code, 0xE0 + 31 % 16);
    EXPECT_EQ(list.entries[31].size, 3u);
    EXPECT_EQ(list.entries[31].data[0], 31);
    EXPECT_EQ(list.entries[31].data[2], 255 - 31);
    // A full list refuses even a zero-length marker.
    EXPECT_FALSE(list.add(0xFE, nullptr, 0)); // still full

    list.clear(); // the sanitizer's leak check sees any block left behind
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.entries[0].data, nullptr);
    // After clear every slot is free again; a zero-size add with null data succeeds and stores no
    // block.
    EXPECT_TRUE(list.add(0xFE, nullptr, 0));
    EXPECT_EQ(list.entries[0].data, nullptr);
    EXPECT_EQ(list.entries[0].size, 0u);
}

TEST(ExifDeviceInfo, ClearZeroesEveryByte) {
    ExifDeviceInfo info;
    EXPECT_TRUE(allZero(info));
    // Setting every byte to 0x5A makes any byte that clear() skips show up as nonzero.
    std::memset(static_cast<void*>(&info), 0x5A, sizeof info);
    info.clear();
    EXPECT_TRUE(allZero(info));
}

TEST(ImageIO, ReleaseFileDataDropsWhatTheFileContributedOnly) {
    int fileDeleted = 0, directoryDeleted = 0;
    ImageIO io;
    fillAsRead(io, 8, 4);
    keepRecordingDirectory(io, fileDeleted, directoryDeleted);
    // Set only to show that releaseFileData leaves the cancel request alone.
    io.cancelRequested = true;

    io.releaseFileData();
    expectNoFileData(io);
    EXPECT_EQ(fileDeleted, 1);
    EXPECT_EQ(directoryDeleted, 1);
    // The times, the cancel request and the planes stay.
    EXPECT_EQ(io.creationTime, 111u);
    EXPECT_EQ(io.lastAccessTime, 222u);
    EXPECT_EQ(io.lastWriteTime, 333u);
    EXPECT_TRUE(io.cancelRequested.load());
    EXPECT_TRUE(io.allocated);
    EXPECT_EQ(static_cast<uint8_t*>(io.planes[1])[5], 20);
}

TEST(ImageIO, ReleaseDropsPlanesFileDataAndTheTemporaryFile) {
    TempFile temp("zc-imageio-release");
    int fileDeleted = 0;
    ImageIO io;
    fillAsRead(io, 8, 4);
    io.tiffFile = new RecordingTiffFile(fileDeleted);
    io.tempFilePath = temp.path;
    // Calling through Image& checks that the ImageIO override runs when reached through the base.
    static_cast<Image&>(io).release();
    expectNoFileData(io);
    EXPECT_EQ(fileDeleted, 1);
    EXPECT_FALSE(io.allocated);
    EXPECT_FALSE(fs::exists(temp.path));
    EXPECT_TRUE(io.tempFilePath.empty());

    // A temporary file that is already gone is no failure.
    io.tempFilePath = temp.path;
    // The path is cleared even though the file was already removed above.
    io.release();
    EXPECT_TRUE(io.tempFilePath.empty());
}

TEST(ImageIO, DestroyingThroughTheBaseDeletesOwnedObjectsAndTheTemporaryFile) {
    TempFile temp("zc-imageio-destroy");
    int fileDeleted = 0, directoryDeleted = 0;
    // Deleting through unique_ptr<Image> reaches ImageIO's cleanup only if the base destructor
    // dispatches virtually; the counters and the missing file show that it did.
    std::unique_ptr<Image> image = std::make_unique<ImageIO>();
    auto& io = static_cast<ImageIO&>(*image);
    fillAsRead(io, 16, 16);
    keepRecordingDirectory(io, fileDeleted, directoryDeleted);
    io.tempFilePath = temp.path;
    image.reset();
    EXPECT_EQ(fileDeleted, 1);
    EXPECT_EQ(directoryDeleted, 1);
    EXPECT_FALSE(fs::exists(temp.path));
}

// A shape the planes cannot hold makes Image::allocate release through the virtual table: the file
// facts go with the planes. A shape within 90 % reuses the planes and keeps them.
TEST(ImageIO, ReallocatingToAMuchSmallerSizeDropsTheFileFacts) {
    ImageIO io;
    fillAsRead(io, 1000, 500);
    Image& image = io;
    // 950x480 = 456,000 pixels is 91.2% of 1000x500 = 500,000, so the planes are reused and the
    // markers and resolution stay.
    ASSERT_TRUE(image.allocate(950, 480, kDepth8u, false, false));
    EXPECT_EQ(io.markers.count, 2);
    EXPECT_EQ(io.resolutionX, 300.0f);
    EXPECT_EQ(io.sourceKind, kSourceJpeg);

    // 100x50 = 5,000 pixels is 1% of the old size, so allocate releases and the file facts go.
    ASSERT_TRUE(image.allocate(100, 50, kDepth8u, false, false));
    EXPECT_TRUE(io.allocated);
    EXPECT_EQ(io.width, 100);
    expectNoFileData(io);
}

TEST(ImageIO, CopyFromTakesFileFactsAndPlanesButNotOwnedObjects) {
    int fileDeleted = 0;
    ImageIO source;
    fillAsRead(source, 6, 5);
    source.tiffFile = new RecordingTiffFile(fileDeleted);
    // Set only on the source, to show that copyFrom carries scan type and signature over.
    source.scanType = kScanFields;
    source.signature = 0x12345678;

    TempFile temp("zc-imageio-copy");
    ImageIO copy;
    // The target starts at 40x40 with its own data; after the copy it must be 6x5 with none of it
    // left.
    fillAsRead(copy, 40, 40); // its own markers, planes and temporary file are released first
    copy.tempFilePath = temp.path;
    copy.copyFrom(source);

    EXPECT_FALSE(fs::exists(temp.path));
    EXPECT_TRUE(copy.tempFilePath.empty());
    EXPECT_EQ(copy.markers.count, 0);
    EXPECT_EQ(copy.tiffFile, nullptr);
    EXPECT_EQ(std::memcmp(&copy.camera, &source.camera, sizeof copy.camera), 0);
    EXPECT_EQ(copy.resolutionX, 300.0f);
    EXPECT_EQ(copy.resolutionY, 150.0f);
    EXPECT_EQ(copy.jpegQuality, 92);
    EXPECT_EQ(copy.sourceKind, kSourceJpeg);
    EXPECT_EQ(copy.creationTime, 111u);
    EXPECT_EQ(copy.lastAccessTime, 222u);
    EXPECT_EQ(copy.lastWriteTime, 333u);
    EXPECT_TRUE(copy.fileTimesValid);
    ASSERT_TRUE(copy.allocated);
    EXPECT_EQ(copy.width, 6);
    EXPECT_EQ(copy.height, 5);
    EXPECT_EQ(copy.scanType, kScanFields);
    EXPECT_EQ(copy.signature, 0x12345678u);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(std::memcmp(copy.planes[p], source.planes[p], 30), 0) << "plane " << p;
    // The source keeps everything it owns.
    EXPECT_EQ(source.markers.count, 2);
    // The TIFF structure stays with the source and is deleted only when the source is destroyed at
    // the end of the test.
    EXPECT_EQ(fileDeleted, 0);
}

TEST(ImageIO, CameraFactsAreCopiedOnlyWithTheMakerFlag) {
    ImageIO source;
    // camera.valid stays 0, so neither copy may carry the ISO or the model over.
    source.camera.isoValid = 1;
    source.camera.iso = 800;
    std::strcpy(source.camera.model, "Model without maker");
    ImageIO copy;
    copy.copyFrom(source);
    EXPECT_TRUE(allZero(copy.camera));
    copy.copyInfoFrom(source);
    EXPECT_TRUE(allZero(copy.camera));
}

TEST(ImageIO, CopyInfoFromLeavesTheObjectWithoutPlanes) {
    ImageIO source;
    fillAsRead(source, 4, 4);
    ImageIO info;
    ASSERT_TRUE(info.allocate(8, 8, kDepth32f, false, true));
    // copyInfoFrom frees the 8x8 planes allocated just above and takes only the file facts.
    info.copyInfoFrom(source);
    EXPECT_FALSE(info.allocated);
    EXPECT_EQ(info.planes[0], nullptr);
    EXPECT_EQ(info.planes[3], nullptr);
    EXPECT_EQ(info.camera.iso, 400);
    EXPECT_EQ(info.resolutionY, 150.0f);
    EXPECT_EQ(info.sourceKind, kSourceJpeg);
    EXPECT_TRUE(info.fileTimesValid);
}

// Copying a header-only source (no planes) must not release the facts that were just copied.
TEST(ImageIO, CopyFromAHeaderOnlySourceKeepsItsFileFacts) {
    ImageIO source;
    fillAsRead(source, 4, 4);
    // The qualified call bypasses virtual dispatch, so only the planes go and the file facts set
    // by fillAsRead remain.
    source.Image::release();
    source.headerOnly = true;
    ImageIO copy;
    // With no planes in the source, copyFrom must keep the facts it copied instead of dropping
    // them as a reallocation would.
    copy.copyFrom(source);
    EXPECT_FALSE(copy.allocated);
    EXPECT_TRUE(copy.headerOnly);
    EXPECT_EQ(copy.resolutionX, 300.0f);
    EXPECT_EQ(copy.camera.valid, 1);
    EXPECT_EQ(copy.sourceKind, kSourceJpeg);
}

} // namespace
