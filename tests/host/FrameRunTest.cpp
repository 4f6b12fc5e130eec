// A frame folder is its numbered run: which names make the clip, what is left out and where the numbers
// skip, and the line that says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ClipFrames.h"
#include "ExternalTools.h"
#include "RgbFrame.h"

using namespace zhost;
namespace fs = std::filesystem;

namespace {

// Each gap as "at:from-to", where `at` is the index of the frame after the gap and from and to are
// the numbers as written in the names, padding kept: frames f0003, f0004, f0010 give
// "2:0004-0010".
std::vector<std::string> runGaps(const FrameRun& run) {
    std::vector<std::string> gaps;
    for (const FrameRun::Gap& gap : run.gaps)
        gaps.push_back(std::to_string(gap.at) + ":" + gap.from + "-" + gap.to);
    return gaps;
}

// Every sample holds `value`, so the first sample read back tells which file a frame came from.
RgbFrame flatRunFrame(int32_t width, int32_t height, uint16_t value) {
    RgbFrame frame;
    frame.resize(width, height);
    std::fill(frame.samples.begin(), frame.samples.end(), value);
    return frame;
}

} // namespace

TEST(FrameRun, TheClipIsTheLargestNumberedRunAndTheRestIsLeftOut) {
    using Names = std::vector<std::string>;
    struct Case {
        const char* what;
        // Listed unsorted so the expected order shows the sort, not the input.
        Names names; // as the folder lists them, in no order
        // In these cases left-out names starting with a dot come after the rest, and .DS_Store
        // shows in neither list.
        Names frames, leftOut;
        Names gaps; // "frame index:from-to"
        // How many other runs, or extensions, matched the chosen one's length.
        std::size_t tiedRuns;
    };
    // In the third case the 20-digit numbers exceed any 64-bit integer yet still order,
    // 99999999999999999999 before 100000000000000000000, and 0010 to 11 counts as no gap despite
    // the padding changing. In the fourth, f01.png beats f1.png because '0' sorts before '1', not
    // because of listing order. In the no-number cases byte order puts B.PNG before a.png, and a
    // single numbered name outweighs three pictures without numbers.
    const Case cases[] = {
        {"a cover of a kind the walk takes",
         {"f0003.png", "cover.webp", "f0001.png", "f0002.png"},
         {"f0001.png", "f0002.png", "f0003.png"},
         {"cover.webp"},
         {},
         0},
        {"a thumbnail, notes and the file managers' own",
         {"thumb.bmp", "f1.png", "notes.txt", "Thumbs.db", "._0001.png", ".DS_Store", "f2.png"},
         {"f1.png", "f2.png"},
         {"Thumbs.db", "notes.txt", "thumb.bmp", "._0001.png"},
         {},
         0},
        {"numbers that skip, padded and not, past any integer",
         {"f0004.png", "f0003.png", "f0010.png", "f11.png", "f99999999999999999999.png",
          "f100000000000000000000.png"},
         {"f0003.png", "f0004.png", "f0010.png", "f11.png", "f99999999999999999999.png",
          "f100000000000000000000.png"},
         {},
         {"2:0004-0010", "4:11-99999999999999999999"},
         0},
        {"a number met twice keeps its first name",
         {"f1.png", "f01.png", "f2.png", "f02.PNG"},
         {"f01.png", "f02.PNG"},
         {"f1.png", "f2.png"},
         {},
         0},
        {"the extension in any case, one extension only",
         {"f1.png", "f2.PNG", "f3.Png", "f4.jpg"},
         {"f1.png", "f2.PNG", "f3.Png"},
         {"f4.jpg"},
         {},
         0},
        {"the number before a fixed digit run",
         {"shot0002_v2.png", "shot0001_v2.png", "shot0003_v2.png", "shot0001_v3.png"},
         {"shot0001_v2.png", "shot0002_v2.png", "shot0003_v2.png"},
         {"shot0001_v3.png"},
         {},
         0},
        {"thumbnails numbered as the frames are, fewer",
         {"small_0001.png", "f0001.png", "small_0002.png", "f0002.png", "f0003.png"},
         {"f0001.png", "f0002.png", "f0003.png"},
         {"small_0001.png", "small_0002.png"},
         {},
         0},
        {"runs as long: the first by name",
         {"b1.png", "b2.png", "a2.png", "a1.png"},
         {"a1.png", "a2.png"},
         {"b1.png", "b2.png"},
         {},
         1},
        {"a single picture without digits", {"still.png", "notes.txt"}, {"still.png"}, {"notes.txt"}, {}, 0},
        {"no number anywhere: the pictures of one extension in name order",
         {"c.png", "a.png", "B.PNG", "notes.txt"},
         {"B.PNG", "a.png", "c.png"},
         {"notes.txt"},
         {},
         0},
        {"no number, several extensions: the one with the most pictures",
         {"a.jpg", "b.png", "c.png", "d.jpg", "e.png"},
         {"b.png", "c.png", "e.png"},
         {"a.jpg", "d.jpg"},
         {},
         0},
        {"no number, extensions with as many: the first by name",
         {"b.png", "a.jpg", "c.jpg", "d.png"},
         {"a.jpg", "c.jpg"},
         {"b.png", "d.png"},
         {},
         1},
        {"a numbered name is the clip before more pictures without numbers",
         {"a.png", "b.png", "c.png", "logo2.png"},
         {"logo2.png"},
         {"a.png", "b.png", "c.png"},
         {},
         0},
        {"no picture",
         {"notes.txt", ".hidden.png", "._1.png", "f1.gif"},
         {},
         {"f1.gif", "notes.txt", "._1.png", ".hidden.png"},
         {},
         0},
    };
    // Each case runs on its own names; the trace names the failing case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FrameRun run = frameRunOf(c.names);
        EXPECT_EQ(run.frames, c.frames);
        EXPECT_EQ(run.leftOut, c.leftOut);
        EXPECT_EQ(runGaps(run), c.gaps);
        EXPECT_EQ(run.tiedRuns, c.tiedRuns);
    }
}

// The note names at most three left-out files and three gaps, then counts the rest: here four
// files are left out (cover.webp, thumb.bmp, notes.txt, Thumbs.db) and the eight frames 1, 2, 4,
// 9, 10, 11, 13, 20 have four gaps, so each list ends in "and 1 more".
TEST(FrameRun, OneLineNamesWhatWasLeftOutAndWhereTheNumbersSkip) {
    const FrameRun run =
        frameRunOf({"f0001.png", "f0002.png", "f0004.png", "f0010.png", "f0011.png", "f0013.png", "f0020.png",
                    "cover.webp", "thumb.bmp", "notes.txt", "Thumbs.db", "f0009.PNG"});
    // The third argument is how many frames are taken from the start of the run.
    EXPECT_EQ(
        frameRunNote("clip", run, run.frames.size()),
        "the folder clip is the run f0001.png to f0020.png (8 frames); left out Thumbs.db, cover.webp, "
        "notes.txt and 1 more; the numbers skip from 0002 to 0004, from 0004 to 0009, from 0011 to 0013 "
        "and 1 more: the frames either side are filtered as neighbours");
    // Only the frames taken (--frames) are filtered as neighbours across a gap.
    EXPECT_EQ(frameRunNote("clip", frameRunOf({"f1.png", "f2.png", "f5.png"}), 2), "");
    // With all three frames taken the gap from 2 to 5 lies inside them and is reported.
    EXPECT_EQ(
        frameRunNote("clip", frameRunOf({"f1.png", "f2.png", "f5.png"}), 3),
        "the folder clip is the run f1.png to f5.png (3 frames); the numbers skip from 2 to 5: the frames "
        "either side are filtered as neighbours");
    // Two one-frame runs tie; a2.png wins by name and the other run's file is left out.
    EXPECT_EQ(
        frameRunNote("clip", frameRunOf({"b1.png", "a2.png"}), 1),
        "the folder clip is the frame a2.png alone, the first by name of 2 runs that long; left out b1.png");
    // Pictures without numbers go in name order, which is said even where nothing was left out.
    EXPECT_EQ(frameRunNote("clip", frameRunOf({"c.png", "a.png", "b.png"}), 3),
              "the folder clip has no frame numbers: it is its .png pictures in name order, a.png to c.png "
              "(3 frames)");
    EXPECT_EQ(frameRunNote("clip", frameRunOf({"b.png", "a.JPG", "c.jpg", "d.png", "notes.txt"}), 2),
              "the folder clip has no frame numbers: it is its .jpg pictures in name order, a.JPG to c.jpg "
              "(2 frames), the first by name of 2 extensions with that many pictures; left out b.png, "
              "d.png, notes.txt");
    // One numberless picture with something left out still gets a note.
    EXPECT_EQ(frameRunNote("clip", frameRunOf({"still.png", "notes.txt"}), 1),
              "the folder clip has no frame numbers: it is its .png picture still.png alone; left out "
              "notes.txt");
    // A lone picture with nothing left out and no gap gives an empty note.
    EXPECT_EQ(frameRunNote("clip", frameRunOf({"still.png"}), 1), "");
}

// Both stray pictures are written after the numbered frames, and the clip must still be exactly f1
// to f3.
TEST(FrameRun, AFolderWithStrayPicturesOpensAsItsRun) {
    // A cover of the frames' size would be a frame after the last, and a smaller thumbnail refused the
    // clip: both are left out, and the clip's note names them.
    testtools::ScratchDir dir;
    std::string error;
    for (int i = 1; i <= 3; ++i)
        ASSERT_TRUE(writeImageFile(dir / ("f" + std::to_string(i) + ".png"),
                                   flatRunFrame(8, 8, uint16_t(i * 257)), error))
            << error;
    ASSERT_TRUE(writeImageFile(dir / "cover.png", flatRunFrame(8, 8, 0), error)) << error;
    ASSERT_TRUE(writeImageFile(dir / "thumb.jpg", flatRunFrame(4, 4, 0), error)) << error;
    std::istringstream none;
    // An empty input stream and 0 are passed, so nothing but the folder decides the sequence.
    const auto sequence = openFrameSequence(dir.path().string(), none, 0, error);
    ASSERT_NE(sequence, nullptr) << error;
    EXPECT_EQ(sequence->frameCount(), 3);
    // Index 2 is the third frame, whose stem is its name without the extension.
    EXPECT_EQ(sequence->frameStem(2), "f3");
    EXPECT_EQ(sequence->note(), "the folder " + dir.path().string() +
                                    " is the run f1.png to f3.png (3 frames); left out cover.png, thumb.jpg");
}

TEST(FrameRun, AFolderWithoutNumbersOpensAsItsPicturesInNameOrder) {
    testtools::ScratchDir dir;
    std::string error;
    const char* const names[] = {"dawn.png", "noon.png", "dusk.png", "cover.jpg"};
    // Values 257, 514, 771, 1028 follow the order in `names`, so each frame read back shows which
    // file came at that index.
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(writeImageFile(dir / names[i], flatRunFrame(8, 8, uint16_t((i + 1) * 257)), error))
            << error;
    std::istringstream none;
    const auto sequence = openFrameSequence(dir.path().string(), none, 0, error);
    ASSERT_NE(sequence, nullptr) << error;
    ASSERT_EQ(sequence->frameCount(), 3);
    const uint16_t values[] = {257, 3 * 257, 2 * 257}; // dawn, dusk, noon
    for (int32_t i = 0; i < 3; ++i) {
        RgbFrame frame;
        ASSERT_TRUE(sequence->read(i, frame, error)) << error;
        EXPECT_EQ(frame.samples.front(), values[i]) << i;
    }
    EXPECT_EQ(sequence->note(), "the folder " + dir.path().string() +
                                    " has no frame numbers: it is its .png pictures in name order, dawn.png "
                                    "to noon.png (3 frames); left out cover.jpg");
}
