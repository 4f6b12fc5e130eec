// The host side of the filter operations on recording kernel sets: which kernels each one launches, in
// which order, with which geometry (from the slot's launch limits or its rotation plan) and argument
// bytes; the windowed forms' swap of destination and scratch; and the requests refused before anything
// is launched (unsupported variants, sizes the kernels cannot index or grids the devices cannot run).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Recorders.h"
#include "RecordingKernels.h"
#include "ScriptedGpu.h"
#include "core/GPUSettings.h"
#include "gpu/GPUFilterOps.h"
#include "gpu/GPULaunchLimits.h"
#include "gpu/GPUManager.h"

namespace {

struct Expected {
    int set; // 0 math, 1 filter
    int slot;
    GPUDim3 grid, block;
    Args arguments;
};
Expected filter(int slot, GPUDim3 grid, GPUDim3 block, Args arguments) {
    return {1, slot, grid, block, std::move(arguments)};
}
Expected math(int slot, GPUDim3 grid, GPUDim3 block, Args arguments) {
    return {0, slot, grid, block, std::move(arguments)};
}

void expectLaunches(const std::vector<RecordedLaunch>& launches, const std::vector<Expected>& expected) {
    ASSERT_EQ(launches.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "launch " << i);
        const Expected& e = expected[i];
        expectLaunch(launches[i], e.set, e.slot, e.grid, e.block, e.arguments);
    }
}

// Limits that show whose limit each launch took: the 3-tap row kernel 110, the tiled row kernel past its
// cap of 512, the strip width 102 (from gf80la4), the line kernels 116, the selection kernels 130, 132 and
// 134; the tuned line kernels take the planned groups (up to 256). The math kernels report 1024, capped
// to 256.
class GPUFilterOpsTest : public RecordingGpuTest {
protected:
    void SetUp() override {
        initGPUSettingsGlobals();
        for (int slot = 0; slot < filterKernel::count; ++slot) sets_.setMaximum(1, slot, 100 + slot);
        sets_.setMaximum(1, filterKernel::G81jaa7, 1024);
        for (int slot = filterKernel::oO5aUlr; slot <= filterKernel::PaEXleX; ++slot)
            sets_.setMaximum(1, slot, 256);
        startManager();
        // A CUDA slot: the rotation plan uses that interface's tables.
        GPUMemoryStack* stack = nullptr;
        int api = 0;
        ASSERT_EQ(gpuManager.load()->acquireSlot(&stack, &api, 0, false, true), 1);
        ASSERT_EQ(api, 0);
        ASSERT_EQ(currentGPULaunchLimits()->groupG81jaa7, 512u);
        ASSERT_EQ(currentGPULaunchLimits()->filterGroupWidth, 102u);
        recorded().clear();
    }
};

using F = GPUFilterOps;
namespace fk = filterKernel;

// Float planes (offsets in floats), a byte map (offset in bytes) and an integer map (offset in words).
const GPUBuffer A{0xA0, 10, 2}, B{0xB0, 20, 2}, C{0xC0, 30, 2}, Bytes{0xD0, 7, 0}, Bytes2{0xD8, 3, 0},
    Words{0xE0, 8, 2}, Words2{0xE8, 4, 2};
const Ref a{0xA0, 10}, b{0xB0, 20}, c{0xC0, 30}, bytes{0xD0, 7}, bytes2{0xD8, 3}, words{0xE0, 8},
    words2{0xE8, 4};
constexpr int32_t kStrip = 16;
// tanf of the angle as the library computes it at run time (a folded constant may round differently).
float tanOf(double angle) {
    volatile float a = static_cast<float>(angle);
    return std::tan(a);
}
constexpr double kPi = 3.14159265358979323846;

TEST_F(GPUFilterOpsTest, EveryOperationLaunchesItsKernelsWithTheirGeometryAndArguments) {
    struct Case {
        const char* name;
        std::function<void()> call;
        std::vector<Expected> launches;
    };
    // A plane of 300 x 40: strips of 102 columns (3 groups) and 16 rows (3 strips).
    const int32_t w = 300, h = 40;
    const Case cases[] = {
        // Row pass at radius 1: the 3-tap kernels by variant, under WyX810a's limit.
        {"row r 1 v0", [] { F::additionalProcessing(A, B, 300, 5, 1, 0, 9.f); },
         {filter(fk::Akv8zy6, dim(3, 5), dim(110), args(a, b, 300, 5))}},
        {"row r 1 v1", [] { F::additionalProcessingVariant1(A, B, 300, 5, 1); },
         {filter(fk::TypA13z, dim(3, 5), dim(110), args(a, b, 300, 5))}},
        {"row r 1 v3", [] { F::additionalProcessing(A, B, 300, 5, 1, 3, 2.5f); },
         {filter(fk::dfQa11a, dim(3, 5), dim(110), args(a, b, 300, 5, 2.5f))}},
        // Other radii: the tiled kernels with groups of min(n, 512) whatever the radius, so a radius far
        // past half the group still launches within the kernel's limit.
        {"row r 2 n 10", [] { F::additionalProcessingVariant0(A, B, 10, 7, 2); },
         {filter(fk::G81jaa7, dim(1, 7), dim(10), args(a, b, 10, 7, 2))}},
        {"row r 300 n 2000", [] { F::additionalProcessingVariant0(A, B, 2000, 3, 300); },
         {filter(fk::G81jaa7, dim(4, 3), dim(512), args(a, b, 2000, 3, 300))}},
        {"row r 0 v1", [] { F::additionalProcessing(A, B, 2000, 3, 0, 1, 9.f); },
         {filter(fk::bCert61, dim(4, 3), dim(512), args(a, b, 2000, 3, 0))}},
        // Strip kernels: column groups of min(w, 102), 16-row strips, the strip height passed.
        {"gf80la4", [=] { F::gf80la4(A, B, w, h, 3); },
         {filter(fk::gf80la4, dim(3, 3), dim(102), args(a, b, w, h, kStrip, 3))}},
        {"gf80la4 narrow", [] { F::gf80la4(A, B, 20, 17, 3); },
         {filter(fk::gf80la4, dim(1, 2), dim(20), args(a, b, 20, 17, kStrip, 3))}},
        {"neRt513", [=] { F::neRt513(A, B, w, h); },
         {filter(fk::neRt513, dim(3, 3), dim(102), args(a, b, w, h, kStrip))}},
        {"uXol70F", [=] { F::uXol70F(A, B, w, h); },
         {filter(fk::uXol70F, dim(3, 3), dim(102), args(a, b, w, h, kStrip))}},
        {"REaD1m7", [=] { F::REaD1m7(A, B, w, h, 4, 1.f); },
         {filter(fk::REaD1m7, dim(3, 3), dim(102), args(a, b, w, h, kStrip, 4, 1.f))}},
        // Windowed forms: one fused kernel at radius 1, row pass, column pass and math otherwise.
        {"windowedUXol70F r 1",
         [=] {
             GPUBuffer d = B, s = C;
             F::windowedUXol70F(A, d, s, w, h, 1);
         },
         {filter(fk::uXol70F, dim(3, 3), dim(102), args(a, b, w, h, kStrip))}},
        {"windowedUXol70F r 2",
         [=] {
             GPUBuffer d = B, s = C;
             F::windowedUXol70F(A, d, s, w, h, 2);
         },
         {filter(fk::G81jaa7, dim(1, h), dim(300), args(a, c, w, h, 2)),
          filter(fk::gf80la4, dim(3, 3), dim(102), args(c, b, w, h, kStrip, 2))}},
        {"windowedAFPPre1 r 1",
         [=] {
             GPUBuffer d = B, s = C;
             F::windowedAFPPre1(A, d, s, w, h, 1, 0.5f);
         },
         {filter(fk::AFPPre1, dim(3, 3), dim(102), args(a, b, w, h, kStrip, 0.5f))}},
        {"windowedAFPPre1 r 3",
         [=] {
             GPUBuffer d = B, s = C;
             F::windowedAFPPre1(A, d, s, w, h, 3, 0.5f);
         },
         {filter(fk::G81jaa7, dim(1, h), dim(300), args(a, b, w, h, 3)),
          filter(fk::gf80la4, dim(3, 3), dim(102), args(b, c, w, h, kStrip, 3)),
          math(mathKernel::G19a8zn, dim(47), dim(256), args(c, b, 0.5f, w * h))}},
        {"windowedQ4UVZbP r 1",
         [=] {
             GPUBuffer d = B, s = C;
             F::windowedQ4UVZbP(A, d, s, w, h, 1);
         },
         {filter(fk::q4UVZbP, dim(3, 3), dim(102), args(a, b, w, h, kStrip))}},
        {"windowedQ4UVZbP r 2",
         [=] {
             GPUBuffer d = B, s = C;
             F::windowedQ4UVZbP(A, d, s, w, h, 2);
         },
         {math(mathKernel::A891k3b, dim(47), dim(256), args(a, c, w * h)),
          filter(fk::G81jaa7, dim(1, h), dim(300), args(c, b, w, h, 2)),
          filter(fk::gf80la4, dim(3, 3), dim(102), args(b, c, w, h, kStrip, 2)),
          math(mathKernel::GF81ka8, dim(47), dim(256), args(c, b, w * h))}},
        // Rotation: within 1e-6 of 0 the row pass, of pi/2 the column kernels by variant.
        {"rotate 1e-7", [=] { F::rotateVariant0(1e-7, A, B, w, h, 2); },
         {filter(fk::G81jaa7, dim(1, h), dim(300), args(a, b, w, h, 2))}},
        {"rotate pi/2 v0", [=] { F::rotateVariant0(kPi / 2, A, B, w, h, 2); },
         {filter(fk::gf80la4, dim(3, 3), dim(102), args(a, b, w, h, kStrip, 2))}},
        {"rotate pi/2 v1", [=] { F::rotate(kPi / 2 + 5e-7, A, B, w, h, 2, 1, 7.f); },
         {filter(fk::UiiAp10, dim(3, 3), dim(102), args(a, b, w, h, kStrip, 2))}},
        {"rotate pi/2 v2", [=] { F::rotate(kPi / 2, A, B, w, h, 2, 2, 1.f); },
         {filter(fk::REaD1m7, dim(3, 3), dim(102), args(a, b, w, h, kStrip, 2, 1.f))}},
        {"rotate pi/2 v3", [=] { F::rotate(kPi / 2, A, B, w, h, 2, 3, 2.f); },
         {filter(fk::SnUfAPa, dim(3, 3), dim(102), args(a, b, w, h, kStrip, 2, 2.f))}},
        // Radius 1 on the diagonals: the 3-tap kernels over at least 128 columns in groups of 116.
        {"rotate pi/4 r 1", [=] { F::rotateVariant0(kPi / 4, A, B, w, h, 1); },
         {filter(fk::HMP8ujz, dim(3, h), dim(116), args(a, b, w, h))}},
        {"rotate pi/4 r 1 v3 narrow", [] { F::rotate(kPi / 4, A, B, 50, 9, 1, 3, 2.f); },
         {filter(fk::ljxiL6I, dim(2, 9), dim(116), args(a, b, 50, 9, 2.f))}},
        {"rotate 3pi/4 r 1", [=] { F::rotateVariant0(3 * kPi / 4, A, B, w, h, 1); },
         {filter(fk::yKEFJwn, dim(3, h), dim(116), args(a, b, w, h))}},
        {"rotate 3pi/4 r 1 v1", [=] { F::rotate(3 * kPi / 4, A, B, w, h, 1, 1, 0.f); },
         {filter(fk::unrRKqf, dim(3, h), dim(116), args(a, b, w, h))}},
        // Tabled angles on a 399 x 399 plane: the planned steps, 128-wide groups and 16-output segments.
        // Steep (1, 2): one spare group column, bands of 16 rows.
        {"rotate (1, 2) r 3", [] { F::rotateVariant0(1.107148717794, A, B, 399, 399, 3); },
         {filter(fk::oO5aUlr, dim(5, 25), dim(128), args(a, b, 399, 399, 3, 1, 2, 128, 16))}},
        {"rotate (1, 2) r 3 v1", [] { F::rotate(1.107148717794, A, B, 399, 399, 3, 1, 0.f); },
         {filter(fk::Lh7nGkc, dim(5, 25), dim(128), args(a, b, 399, 399, 3, 1, 2, 128, 16))}},
        // Flat (2, 1): the reach rint(398 * 1 / 2 + 0.26) = 199 gives (128 + 199) / 128 + 1 = 3 group
        // columns, bands of 1 * 16 / 2 = 8 rows.
        {"rotate (2, 1) r 16", [] { F::rotateVariant0(0.463647609, A, B, 399, 399, 16); },
         {filter(fk::oO5aUlr, dim(3, 50), dim(128), args(a, b, 399, 399, 16, 2, 1, 128, 16))}},
        // Flat (-4, 3): reach rint(298.76) = 299, 4 group columns, bands of 3 * 16 / 4 = 12 rows.
        {"rotate (-4, 3) r 2", [] { F::rotateVariant0(2.498091544795, A, B, 399, 399, 2); },
         {filter(fk::oO5aUlr, dim(4, 34), dim(128), args(a, b, 399, 399, 2, -4, 3, 128, 16))}},
        // The diagonals past radius 1: the running-sum diagonal kernels, told the direction by dx.
        {"rotate pi/4 r 2", [] { F::rotateVariant0(kPi / 4, A, B, 399, 399, 2); },
         {filter(fk::h7SU5AD, dim(5, 25), dim(128), args(a, b, 399, 399, 2, 1, 128, 16))}},
        {"rotate 3pi/4 r 8 v3", [] { F::rotate(3 * kPi / 4, A, B, 399, 399, 8, 3, 1.5f); },
         {filter(fk::PaEXleX, dim(5, 25), dim(128), args(a, b, 399, 399, 8, -1, 128, 16, 1.5f))}},
        // A tabled angle below the plan's minimum radius, and any other angle: the general line kernel
        // with tanf of the angle.
        {"rotate (2, 1) r 3", [] { F::rotateVariant0(0.463647609, A, B, 399, 399, 3); },
         {filter(fk::V1ja83A, dim(4, 399), dim(116), args(a, b, 399, 399, 3, tanOf(0.463647609)))}},
        {"rotate 0.3", [=] { F::rotateVariant0(0.3, A, B, w, h, 4); },
         {filter(fk::V1ja83A, dim(3, h), dim(116), args(a, b, w, h, 4, tanOf(0.3)))}},
        {"rotate 2.5 v3", [=] { F::rotate(2.5, A, B, w, h, 4, 3, 3.f); },
         {filter(fk::nePafn1, dim(3, h), dim(116), args(a, b, w, h, 4, tanOf(2.5), 3.f))}},
        // Direction selection: one item per sample, index maps in their own units.
        {"SYW1ja7", [] { F::SYW1ja7(A, Bytes, B, 1000, 1000, 5); },
         {filter(fk::SYW1ja7, dim(8), dim(130), args(a, bytes, b, 1000, 1000, 5))}},
        {"LqmFn1j", [] { F::LqmFn1j(A, Words, B, 1000, 1000, 5); },
         {filter(fk::LqmFn1j, dim(8), dim(130), args(a, words, b, 1000, 1000, 5))}},
        {"kaKJ1cn", [] { F::kaKJ1cn(Bytes, A, B, 1000, 1000); },
         {filter(fk::kaKJ1cn, dim(8), dim(132), args(bytes, a, b, 1000, 1000))}},
        {"Ak1nc8A", [] { F::Ak1nc8A(Words, A, B, 1000, 100); },
         {filter(fk::Ak1nc8A, dim(1), dim(100), args(words, a, b, 1000, 100))}},
        {"Cmi8a81", [] { F::Cmi8a81(Bytes, A, Bytes2, B, C, 0.5f, 1000, 1000); },
         {filter(fk::Cmi8a81, dim(8), dim(134), args(bytes, a, bytes2, b, c, 0.5f, 1000, 1000))}},
        {"jAS8v13", [] { F::jAS8v13(Words, A, Words2, B, C, 0.5f, 1000, 1000); },
         {filter(fk::jAS8v13, dim(8), dim(134), args(words, a, words2, b, c, 0.5f, 1000, 1000))}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        recorded().clear();
        k.call();
        expectLaunches(recorded(), k.launches);
    }
}

// Where the destination is the source, the forms whose first kernel would overwrite its own input swap
// destination and scratch; the result always lands in what the destination names afterwards, and no
// filter kernel reads and writes the same plane.
TEST_F(GPUFilterOpsTest, WindowedFormsSwapDestinationAndScratchOnlyWhereTheyMust) {
    using Windowed = std::function<void(GPUBuffer&, GPUBuffer&, int32_t)>;
    struct Case {
        const char* name;
        Windowed call;
        int32_t r;
        bool swapsInPlace;
    };
    const Windowed box = [](GPUBuffer& d, GPUBuffer& s, int32_t r) {
        F::windowedUXol70F(A, d, s, 64, 20, r);
    };
    const Windowed root = [](GPUBuffer& d, GPUBuffer& s, int32_t r) {
        F::windowedAFPPre1(A, d, s, 64, 20, r, 2.f);
    };
    const Windowed rms = [](GPUBuffer& d, GPUBuffer& s, int32_t r) {
        F::windowedQ4UVZbP(A, d, s, 64, 20, r);
    };
    const Case cases[] = {
        {"windowedUXol70F r 1", box, 1, true},  {"windowedUXol70F r 2", box, 2, false},
        {"windowedAFPPre1 r 1", root, 1, true}, {"windowedAFPPre1 r 3", root, 3, true},
        {"windowedQ4UVZbP r 1", rms, 1, true},  {"windowedQ4UVZbP r 2", rms, 2, false},
    };
    for (const Case& k : cases) {
        for (const bool inPlace : {true, false}) {
            SCOPED_TRACE(testing::Message() << k.name << (inPlace ? ", in place" : ", out of place"));
            recorded().clear();
            const GPUBuffer first = inPlace ? A : B;
            GPUBuffer destination = first, scratch = C;
            k.call(destination, scratch, k.r);
            const bool swapped = inPlace && k.swapsInPlace;
            EXPECT_EQ(destination.handle, swapped ? C.handle : first.handle);
            EXPECT_EQ(scratch.handle, swapped ? first.handle : C.handle);
            ASSERT_FALSE(recorded().empty());
            EXPECT_EQ(recorded().back().argument<uint64_t>(2), destination.handle) << "result elsewhere";
            for (const RecordedLaunch& launch : recorded()) {
                if (launch.set != 1) continue;
                EXPECT_NE(launch.argument<uint64_t>(0), launch.argument<uint64_t>(2))
                    << "filter kernel " << launch.slot << " in place";
            }
        }
    }
}

TEST_F(GPUFilterOpsTest, RefusedUnsupportedAndEmptyRequestsLaunchNothing) {
    const int64_t rowsPastGrid = 65536;
    struct Case {
        const char* name;
        std::function<void()> call;
        int32_t variant; // thrown FilterAdditionalProcessing, or -1
        uint32_t kind;   // thrown GPUError kind; gekSuccess: nothing thrown
    };
    const Case cases[] = {
        // Empty work.
        {"row of nothing", [] { F::additionalProcessingVariant0(A, B, 0, 5, 2); }, -1, gekSuccess},
        {"no rows", [] { F::gf80la4(A, B, 10, 0, 2); }, -1, gekSuccess},
        {"no plane to rotate", [] { F::rotateVariant0(0.3, A, B, 0, 10, 2); }, -1, gekSuccess},
        {"no samples", [] { F::SYW1ja7(A, Bytes, B, 0, 10, 3); }, -1, gekSuccess},
        // Variants without a kernel on their path.
        {"row r 1 v2", [] { F::additionalProcessing(A, B, 10, 10, 1, 2, 1.f); }, 2, gekSuccess},
        {"row r 2 v3", [] { F::additionalProcessing(A, B, 10, 10, 2, 3, 1.f); }, 3, gekSuccess},
        {"row v7 even when empty", [] { F::additionalProcessing(A, B, 0, 0, 2, 7, 1.f); }, 7, gekSuccess},
        {"rotate general v2", [] { F::rotate(0.3, A, B, 100, 100, 2, 2, 1.f); }, 2, gekSuccess},
        {"rotate tabled steps v3", [] { F::rotate(1.107148717794, A, B, 399, 399, 3, 3, 1.f); }, 3,
         gekSuccess},
        {"rotate pi/2 v4", [] { F::rotate(kPi / 2, A, B, 100, 100, 2, 4, 1.f); }, 4, gekSuccess},
        // Sizes the kernels cannot index or the devices cannot launch.
        {"row pass of 65,536 rows", [=] { F::additionalProcessingVariant0(A, B, 10, rowsPastGrid, 2); }, -1,
         gekNotSupported},
        {"strips past 65,535", [] { F::gf80la4(A, B, 1, 65535 * 16 + 1, 2); }, -1, gekNotSupported},
        {"rotate 70,000 rows", [] { F::rotateVariant0(0.3, A, B, 10, 70000, 2); }, -1, gekNotSupported},
        {"plane of 2^31", [] { F::uXol70F(A, B, 65536, 32768); }, -1, gekNotSupported},
        {"windowed plane of 65,536 rows",
         [=] {
             GPUBuffer d = A, s = C;
             F::windowedQ4UVZbP(A, d, s, 10, rowsPastGrid, 2);
         },
         -1, gekNotSupported},
        {"windowed misaligned scratch",
         [] {
             GPUBuffer d = B, s{0xC0, 6, 0};
             F::windowedUXol70F(A, d, s, 10, 10, 2);
         },
         -1, gekNotSupported},
        {"negative radius", [] { F::gf80la4(A, B, 10, 10, -1); }, -1, gekNotSupported},
        {"stack past 2^31", [] { F::SYW1ja7(A, Bytes, B, 1000, 1 << 30, 3); }, -1, gekNotSupported},
        {"plane between floats",
         [] {
             F::neRt513(GPUBuffer{0xA0, 6, 0}, B, 10, 10);
         },
         -1, gekNotSupported},
        {"index map between words",
         [] {
             F::Ak1nc8A(GPUBuffer{0xE0, 6, 0}, A, B, 10, 10);
         },
         -1, gekNotSupported},
        // A planned tiling the device cannot run as planned.
        {"tuned group past the kernel's maximum",
         [this] {
             sets_.setMaximum(1, filterKernel::oO5aUlr, 64);
             F::rotateVariant0(1.107148717794, A, B, 399, 399, 3);
         },
         -1, gekNotSupported},
    };
    ConsoleRecorder console;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        recorded().clear();
        int32_t variant = -1;
        uint32_t kind = gekSuccess;
        try {
            k.call();
        } catch (FilterAdditionalProcessing thrown) {
            variant = thrown;
        } catch (const GPUError& error) {
            kind = error.kind();
            EXPECT_EQ(error.device(), GPUError::kNoDevice);
        }
        EXPECT_EQ(variant, k.variant);
        EXPECT_EQ(kind, k.kind);
        EXPECT_TRUE(recorded().empty());
    }
    EXPECT_NE(console.text().find("GPUFilterOps::rotate"), std::string::npos) << "refusals are reported";

    // A refused windowed request leaves the caller's pairs alone.
    GPUBuffer destination = A, scratch = C;
    EXPECT_THROW(F::windowedUXol70F(A, destination, scratch, 10, 10, -2), GPUError);
    EXPECT_EQ(destination.handle, A.handle);
    EXPECT_EQ(scratch.handle, C.handle);

    // A thread without a slot.
    gpuManager.load()->releaseSlot(true);
    try {
        F::uXol70F(A, B, 10, 10);
        ADD_FAILURE() << "no slot";
    } catch (const GPUError& error) {
        EXPECT_EQ(error.kind(), gekThreadIsNotInitialized);
    }
}

} // namespace
