#include "gpu/GPUMotionOps.h"

#include <algorithm>

#include "gpu/GPUOperationLaunch.h"

namespace {

using gpulaunch::atLeastOne;
using gpulaunch::kBytes;
using gpulaunch::kInt32Max;
using gpulaunch::kMaxGridRows;
using gpulaunch::kWords;

// Widest group of the column pass: it writes only 2 * margin columns per row.
constexpr int64_t kColumnGroupWidth = 16;

class MotionLaunch : public GPUOperationLaunch<Kzv9a1> {
public:
    explicit MotionLaunch(const char* operation) : GPUOperationLaunch(operation, motionKernelTable) {}
};

using BorderPass = void (Kzv9a1::*)(const GPUDim3&, const GPUDim3&, uint64_t, GPUOffsetType, int32_t, int32_t,
                                    int32_t, int32_t);

// Both forms: the row pass over the plane, then the column pass over every row, margin rows included,
// with the plane moved up by margin rows. elementShift is 0 for bytes, 2 for floats; the kernels take
// the pitch in bytes and the offset in elements.
void mirror(const char* name, BorderPass rows, BorderPass columns, int elementShift, const GPUBuffer& plane,
            int64_t width, int64_t height, int64_t pitch, int64_t margin) {
    if (width == 0 || height == 0 || margin == 0) return;
    MotionLaunch l(name);
    const int32_t w = l.narrow(width), h = l.narrow(height), s = l.narrow(pitch), m = l.narrow(margin);
    const GPUOffsetType offset = l.offset(plane, elementShift);
    const int64_t rowsWithMargins = int64_t{h} + 2 * int64_t{m};
    const int64_t elementPitch = int64_t{s} >> elementShift;
    // Whole elements per row, room for both side margins in every row (or a border column would land on
    // the next row's pixels), and every pixel of the bordered plane addressable by the kernels' 32-bit
    // indices from the moved-up start.
    if ((elementPitch << elementShift) != s || elementPitch < int64_t{w} + 2 * int64_t{m})
        l.refuse(gekNotSupported);
    if (rowsWithMargins > kInt32Max / elementPitch) l.refuse(gekNotSupported);
    // The top-left margin pixel must lie inside the buffer.
    const int64_t lead = int64_t{m} * elementPitch + m;
    if (offset < lead) l.refuse(gekNotSupported);

    const int64_t rowGroup = static_cast<int64_t>(std::min<uint64_t>(atLeastOne(l.limits().groupVa81jzf), w));
    const int64_t columnGroupWidth = std::min<int64_t>(2 * int64_t{m}, kColumnGroupWidth);
    const int64_t columnGroupRows = std::min<int64_t>(
        static_cast<int64_t>(std::min<uint64_t>(l.limits().columnGroupRows, kInt32Max)), rowsWithMargins);
    // A device whose column kernel cannot take a full-width group gets no narrower one.
    if (columnGroupRows < 1) l.refuse(gekNotSupported);
    const int64_t columnGridRows = (rowsWithMargins + columnGroupRows - 1) / columnGroupRows;
    if (2 * int64_t{m} > kMaxGridRows || columnGridRows > kMaxGridRows) l.refuse(gekNotSupported);

    GPUDim3 grid, block;
    block.x = static_cast<uint32_t>(rowGroup);
    grid.x = static_cast<uint32_t>((w + rowGroup - 1) / rowGroup);
    grid.y = static_cast<uint32_t>(2 * m);
    (l.set().*rows)(grid, block, plane.handle, offset, w, h, s, m);

    block.x = static_cast<uint32_t>(columnGroupWidth);
    block.y = static_cast<uint32_t>(columnGroupRows);
    grid.x = static_cast<uint32_t>((2 * int64_t{m} + columnGroupWidth - 1) / columnGroupWidth);
    grid.y = static_cast<uint32_t>(columnGridRows);
    (l.set().*columns)(grid, block, plane.handle, offset - int64_t{m} * elementPitch, w,
                       static_cast<int32_t>(rowsWithMargins), s, m);
}

} // namespace

void GPUMotionOps::Va81jzf(GPUBuffer plane, int64_t width, int64_t height, int64_t pitch, int64_t margin) {
    mirror("GPUMotionOps::Va81jzf", &Kzv9a1::Va81jzf, &Kzv9a1::A1jv8aa, kBytes, plane, width, height, pitch,
           margin);
}

void GPUMotionOps::a2iXKro(GPUBuffer plane, int64_t width, int64_t height, int64_t pitch, int64_t margin) {
    mirror("GPUMotionOps::a2iXKro", &Kzv9a1::a2iXKro, &Kzv9a1::c83XdpG, kWords, plane, width, height, pitch,
           margin);
}
