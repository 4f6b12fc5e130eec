/*
 * Derives launch group sizes for the GPU kernels from the per-kernel maxima that each registered
 * kernel set reports. Most are capped at fixed limits. It also chooses a rotation path from the
 * angle, plane size and plane count. startGPU hands the GPUManager newGPULaunchLimits and
 * deleteGPULaunchLimits to make and free each thread's limits, and currentGPULaunchLimits reads
 * the calling thread's copy back. startGPU registers the kernel sets before it creates the
 * manager, so limits made later find the tables filled. stopGPU tears the pieces down in reverse
 * order.
 */
#include "gpu/GPULaunchLimits.h"

#include <algorithm>
#include <cmath>

#include "gpu/GPUInterface.h"
#include "gpu/GPUKernelSets.h"
#include "gpu/GPUManager.h"
#include "gpu/GPUStageRuntime.h"

namespace {

// The maxima of one set for the calling thread's device; without the set (no kernels registered yet)
// every kernel gets the device's largest group size.
class Maxima {
public:
    // The values come from the array returned by uOi6jA(), indexed by kernel constant. The
    // device-wide fallback is fetched at most once per Maxima, on the first kernel that needs it.
    template <class Set>
    Maxima(Set* set, GPUApi* api) : values_(set != nullptr ? set->uOi6jA() : nullptr), api_(api) {}
    uint64_t max(int kernel) {
        if (values_ != nullptr) return values_[kernel];
        if (fallback_ < 0) fallback_ = api_->getMaxWorkGroupSize();
        return static_cast<uint64_t>(fallback_);
    }
    // Takes the smaller of the two: a maximum of 1024 capped at 256 gives 256, while a maximum of
    // 128 stays 128.
    uint64_t cap(int kernel, uint64_t limit) { return std::min(max(kernel), limit); }

private:
    const uint64_t* values_;
    GPUApi* api_;
    int64_t fallback_ = -1;
};

} // namespace

GPULaunchLimits::GPULaunchLimits(GPUApi* object) {
    // Any API type other than 1 is treated as CUDA, which is index 0 of the kernel tables.
    api = object->getAPIType() == 1 ? 1 : 0;
    (void)object->getDeviceVersion();
    const bool opencl = api == 1;
    // Only the math, filter and motion sets are consulted; the SAD filter table is not read here.
    Maxima math(mathKernelTable[api], object);
    Maxima filter(filterKernelTable[api], object);
    Maxima motion(motionKernelTable[api], object);
    using namespace mathKernel;
    aj8kV1cWideItems = 1;
    // A few kernels keep their full maximum, while the element-wise math kernels below are capped
    // at 256.
    groupAj8kV1c = math.max(Aj8kV1c);
    groupC9f88f1 = math.cap(C9f88f1, 256);
    groupF9vm1ka = math.cap(F9vm1ka, 256);
    groupF8ak19a = math.cap(f8ak19a, 256);
    groupAbs = math.cap(Fqu18ca, 256);
    groupAdd = math.cap(A91kf83, 256);
    groupAddScaled = math.cap(u83F8zv, 256);
    groupDivideOffset = math.cap(f910am3, 256);
    groupKjv8378 = math.cap(kjv8378, 256);
    groupFi1f891 = math.cap(fi1f891, 256);
    groupReciprocal = math.cap(Q11fia1, 256);
    groupAffine = math.cap(V18a1la, 256);
    groupMax = math.cap(PPaf5qa, 256);
    groupMultiplyScaleAdd = math.cap(R1kanve, 256);
    groupScale = math.cap(Fkq891F, 256);
    groupMultiply = math.cap(T18fjaa, 256);
    groupScaledSqrtAbs = math.cap(G19a8zn, 256);
    groupSqrtAbs = math.cap(GF81ka8, 256);
    groupRemapClamp = math.cap(G11agna, 256);
    groupSubtract = math.cap(nv8q1zc, 256);
    groupSoftNormalize = math.cap(G18znaA, 256);
    groupSoftNormalizeSquared = math.cap(E91nYcd, 256);
    groupSquare = math.cap(A891k3b, 256);
    groupDownsample2x = math.max(G891jaz);
    groupUpsample2x = math.max(I18af8f);
    groupYT81jaf = math.max(YT81jaf);
    unused29 = 0;
    filterGroupWidth = filter.cap(filterKernel::gf80la4, 128);
    // Filter groups are at most 128 wide and always 16 rows tall.
    filterGroupRows = 16;
    unused32 = 0;
    groupWyX810a = filter.cap(filterKernel::WyX810a, 256);
    groupG81jaa7 = filter.cap(filterKernel::G81jaa7, 512);
    groupRotate = filter.cap(filterKernel::V1ja83A, 256);
    rotationIsOpenCL = opencl ? 1 : 0;
    gpuBandFilter = 1;
    groupKaKJ1cn = filter.cap(filterKernel::kaKJ1cn, 256);
    groupSYW1ja7 = filter.cap(filterKernel::SYW1ja7, 256);
    groupCmi8a81 = filter.cap(filterKernel::Cmi8a81, 256);
    temporalStageMode = opencl ? 0 : 2;
    flag42 = 1;
    groupPKAB00L = filter.cap(filterKernel::pKAB00L, 256);
    minLevelBlocks = 700;
    groupI128AA1 = motion.max(motionKernel::i128AA1);
    groupVa81jzf = motion.max(motionKernel::Va81jzf);
    columnGroupWidth = 16;
    // The maximum is treated as an area that the fixed width divides into rows. For example, a
    // maximum of 1024 gives 64 rows of 16 here and 32 rows of 32 for Zl19.
    columnGroupRows = motion.max(motionKernel::A1jv8aa) >> 4;
    zl19GroupWidth = 32;
    zl19GroupRows = motion.max(motionKernel::Zl19Fvk) >> 5;
    groupVz10ak4 = motion.cap(motionKernel::Vz10ak4, 256);
    motionFlag52 = 1;
    groupGCar39n = motion.cap(motionKernel::gCar39n, 256);
    gCar39nWidth = opencl ? 64 : 32;
    groupCM6uV9w = motion.cap(motionKernel::CM6uV9w, 256);
    cm6uV9wWidth = opencl ? 64 : 32;
}

uint64_t GPULaunchLimits::reductionGroupCount(int64_t count) const {
    // OpenCL always uses 64 groups. CUDA uses 32 up to 65,536 items and 128 above that, so 65,537
    // gives 128.
    if (api == 1) return 64;
    return count <= 65536 ? 32 : 128;
}

// ---- Rotation planning ----

namespace {

// Angles are in radians and match a tuned angle within 1e-6 either way.
constexpr double kAngleTolerance = 1e-6;
constexpr double kQuarterPi = 0.785398163397;
constexpr double kThreeQuarterPi = 2.356194490192;

// Angles whose cotangent is a small fraction, with the steps (x, y) that walk along them.
struct TunedAngle {
    double angle;
    int64_t stepX;
    int64_t stepY;
};
// The table index is the angle number used by the tuning rules. Entries 1 and 4 are the two
// diagonals, which get mode 2, and entries 6..13 lack tuned paths for more small plane sizes.
constexpr TunedAngle kTunedAngles[14] = {
    {0.463647609, 2, 1},      {kQuarterPi, 1, 1},      {1.107148717794, 1, 2}, {2.034443935795, -1, 2},
    {kThreeQuarterPi, -1, 1}, {2.677945044588, -2, 1}, {0.244978663126, 4, 1}, {0.643501108793, 4, 3},
    {0.927295218001, 3, 4},   {1.325817663668, 1, 4},  {1.81577498992, -1, 4}, {2.214297435588, -3, 4},
    {2.498091544795, -4, 3},  {2.896613990462, -4, 1},
};

// Nine reference widths, each with five reference heights. A plane's column is group * 5 + height
// index, giving 0..44.
constexpr int64_t kColumnWidths[9] = {79, 143, 207, 271, 399, 527, 783, 1039, 1551};
constexpr int64_t kColumnHeights[9][5] = {
    {39, 59, 79, 118, 158},      {71, 107, 143, 214, 286},     {103, 155, 207, 310, 414},
    {135, 203, 271, 406, 542},   {199, 299, 399, 598, 798},    {263, 395, 527, 790, 1054},
    {391, 587, 783, 1174, 1566}, {519, 779, 1039, 1558, 2078}, {775, 1163, 1551, 2326, 3102},
};

bool near(double a, double b) {
    return std::fabs(a - b) <= kAngleTolerance;
}

// The tuned tilings of our rotation kernels. Small planes at the less common angles have no tuned path
// (more of them on OpenCL); the rows measured on the reference devices are pinned.
RotationTuning tuningEntry(int api, int angle, int column) {
    // The column splits into a width group and a height index; for example, column 17 is group 3,
    // height index 2.
    const int group = column / 5;
    const int within = column % 5;
    bool none;
    // A minimum of -1 means there is no tuned path. On CUDA this applies to angles 6..13 in
    // columns 0..8 and to angle 13 in column 9. On OpenCL it applies to every column below 10, and
    // to more columns for the later angles.
    if (api == 0)
        none = (angle >= 6 && column < 9) || (angle == 13 && column == 9);
    else
        none = column < 10 || (angle >= 6 && angle <= 12 && column < 15) || (angle == 13 && column < 12);
    if (none) return {-1, 0, 0};
    if (api == 0 && angle == 0 && column <= 1) return {16, 256, 8};
    if (api == 0 && angle == 1 && column == 0) return {8, 64, 8};
    static constexpr int64_t kCounts[5] = {0, 2, 4, 8, 16};
    // The minimum plane count rotates through 0, 2, 4, 8 and 16 by group plus angle. For example,
    // group 3 with angle 4 gives index 2, which requires 4 planes.
    const int64_t minimum = kCounts[(group + angle) % 5];
    // Groups 0-1 are 64 wide, groups 2-4 are 128 wide and groups 5-8 are 256 wide, with OpenCL
    // capped at 128. Rows by height index are 8, 8, 16, 16 and 32.
    const int32_t width = group < 2 ? 64 : group < 5 ? 128 : 256;
    const int32_t rows = 8 << (within / 2);
    return {minimum, api == 1 && width > 128 ? 128 : width, rows};
}

} // namespace

// Picks the width group with the smallest relative distance, then the height index within that
// group the same way. Scanning downward with a strict comparison gives ties to the larger entry.
// For width 300 the distances to 271 and 399 are about 0.107 and 0.248, so the group is 3. A
// height of 300 then lands nearest 271, giving column 17.
int rotationSizeColumn(int64_t width, int64_t height) {
    int group = 8;
    double best = -1;
    for (int g = 8; g >= 0; --g) {
        const double d = std::fabs(static_cast<double>(width - kColumnWidths[g])) / kColumnWidths[g];
        if (best < 0 || d < best) {
            best = d;
            group = g;
        }
    }
    int within = 4;
    best = -1;
    for (int k = 4; k >= 0; --k) {
        const double h = static_cast<double>(kColumnHeights[group][k]);
        const double d = std::fabs(static_cast<double>(height) - h) / h;
        if (best < 0 || d < best) {
            best = d;
            within = k;
        }
    }
    return group * 5 + within;
}

RotationTuning rotationTuning(int api, int angle, int column) {
    // An out-of-range angle or column gets the no-path result, and any api other than 1 counts as
    // CUDA.
    if (angle < 0 || angle >= 14 || column < 0 || column >= 45) return {-1, 0, 0};
    return tuningEntry(api == 1 ? 1 : 0, angle, column);
}

void GPULaunchLimits::planRotation(int64_t width, int64_t height, double angle, int64_t count, int* mode,
                                   int64_t* stepX, int64_t* stepY, int64_t* groupWidth,
                                   int64_t* groupRows) const {
    const bool quarter = near(angle, kQuarterPi);
    const bool threeQuarter = near(angle, kThreeQuarterPi);
    // A single plane at either diagonal gets a dedicated mode, 3 or 4. CUDA always takes it, while
    // OpenCL takes it only below 147,456 samples.
    if (count == 1 && (quarter || threeQuarter) && (rotationIsOpenCL == 0 || width * height < 147456)) {
        *mode = quarter ? 3 : 4;
        return;
    }
    int matched = -1;
    for (int a = 0; a < 14 && matched < 0; ++a)
        if (near(angle, kTunedAngles[a].angle)) matched = a;
    // The steps and group sizes are written only for modes 1 and 2; with modes 0, 3 and 4 they are
    // left untouched.
    if (matched < 0) {
        *mode = 0;
        return;
    }
    const RotationTuning entry = rotationTuning(api, matched, rotationSizeColumn(width, height));
    // Too few planes for the tuned path also fall back to mode 0.
    if (entry.minimumCount < 0 || count < entry.minimumCount) {
        *mode = 0;
        return;
    }
    *mode = (matched == 1 || matched == 4) ? 2 : 1;
    *stepX = kTunedAngles[matched].stepX;
    *stepY = kTunedAngles[matched].stepY;
    *groupWidth = entry.groupWidth;
    *groupRows = entry.groupRows;
}

// ---- Per-slot data, start and stop ----

void* newGPULaunchLimits(int api) {
    GPUApi* object = gpuApiObject(api);
    // Without an initialised API object the limits cannot be made, so the error names no device.
    if (object == nullptr) throw GPUError::make(api, GPUError::kNoDevice, gekNotInitialized);
    return new GPULaunchLimits(object);
}

void deleteGPULaunchLimits(void* limits) {
    delete static_cast<GPULaunchLimits*>(limits);
}

GPULaunchLimits* currentGPULaunchLimits() {
    GPUManager* manager = gpuManager.load(std::memory_order_acquire);
    // Null before startGPU, after stopGPU, and whenever GPU use is off.
    return manager != nullptr ? static_cast<GPULaunchLimits*>(manager->currentThreadData()) : nullptr;
}

uint64_t currentGPUMinLevelBlocks() {
    const GPULaunchLimits* limits = currentGPULaunchLimits();
    return limits != nullptr ? limits->minLevelBlocks : 0;
}

void startGPU(const char* logHeader) {
    // With GPU use off, nothing is registered and the manager stays null.
    if (!liveGPUSettings.useGPU) return;
    GPUKernelSetRegistration* registry = gpuKernelSetRegistry();
    for (int i = 0; i < kGPUKernelSetRegistrations; ++i)
        if (registry[i].registerSet != nullptr) registry[i].registerSet();
    gpuManager.store(new GPUManager(&newGPULaunchLimits, &deleteGPULaunchLimits, logHeader),
                     std::memory_order_release);
    installGPUStageRuntime();
}

void stopGPU() {
    // Teardown reverses startGPU: the stage runtime first, then the manager with its per-thread
    // limits, and the kernel sets last.
    removeGPUStageRuntime();
    delete gpuManager.exchange(nullptr, std::memory_order_acq_rel);
    GPUKernelSetRegistration* registry = gpuKernelSetRegistry();
    for (int i = 0; i < kGPUKernelSetRegistrations; ++i)
        if (registry[i].unregisterSet != nullptr) registry[i].unregisterSet();
}
