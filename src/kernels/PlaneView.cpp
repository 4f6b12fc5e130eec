/*
 * Implements the bordered plane layout. init works out the stride and totalSize from the sizes and
 * the alignment, and setData then places the inner origin inside an attached block. The mirror and
 * copy methods reach pixels through row(), so they need setData with a non-null block first;
 * without one they return at once. mirrorBorders fills the rows before the columns, so the corner
 * squares take pixels from border rows that are already filled.
 */
#include "kernels/PlaneView.h"

#include <algorithm>
#include <cstring>

namespace {

int64_t roundUp(int64_t v, int64_t a) {
    // a must be a power of two: roundUp(56, 16) gives 64.
    return (v + a - 1) & ~(a - 1);
}

// Index of the inner pixel that position i (any integer) takes by reflection about 0 and size - 1,
// repeated back and forth; 0 for a one-pixel plane. For -size < i < 2 * size - 1 this is the plain
// mirror: -k takes k and size - 1 + k takes size - 1 - k.
int64_t reflect(int64_t i, int64_t size) {
    if (size <= 1) return 0;
    const int64_t period = 2 * (size - 1);
    // C++ % keeps the sign of i, so a negative i needs period added: for size 4, i = -1 gives j =
    // 5, then period - j = 1.
    int64_t j = i % period;
    if (j < 0) j += period;
    return j <= size - 1 ? j : period - j;
}

// One pixel copy within a row; memcpy keeps it valid whatever the block's own alignment.
template <int64_t E> void mirrorRowColumns(uint8_t* row, int64_t width, int64_t n) {
    for (int64_t k = 1; k <= n; ++k) {
        std::memcpy(row - k * E, row + reflect(-k, width) * E, E);
        std::memcpy(row + (width - 1 + k) * E, row + reflect(width - 1 + k, width) * E, E);
    }
}

void mirrorRowColumnsAny(uint8_t* row, int64_t width, int64_t n, int64_t e) {
    for (int64_t k = 1; k <= n; ++k) {
        std::memcpy(row - k * e, row + reflect(-k, width) * e, e);
        std::memcpy(row + (width - 1 + k) * e, row + reflect(width - 1 + k, width) * e, e);
    }
}

} // namespace

void PlaneView::init(int64_t w, int64_t h, int64_t b, int64_t e, int alignShift) {
    alignShift = std::clamp(alignShift, 0, 30);
    width = std::max<int64_t>(w, 0);
    height = std::max<int64_t>(h, 0);
    border = std::max<int64_t>(b, 0);
    elementSize = std::max<int64_t>(e, 1);
    alignment = int64_t{1} << alignShift;
    // For width 10, border 2, 4-byte elements and alignment 16, 4 x 14 = 56 bytes rounds up to a
    // stride of 64.
    stride = roundUp(elementSize * (width + 2 * border), alignment);
    rowBytes = width * elementSize;
    totalSize = alignment + (height + 2 * border) * stride;
    data = nullptr;
    first = nullptr;
}

void PlaneView::copyGeometry(const PlaneView& source) {
    *this = source;
    data = nullptr;
    first = nullptr;
}

void PlaneView::setData(void* block) {
    data = static_cast<uint8_t*>(block);
    // Skips the border rows and row 0's left border, rounded up so that pixel (0, 0) is aligned:
    // for stride 64, element 4 and border 2, 136 becomes 144.
    first = data ? data + roundUp((stride + elementSize) * border, alignment) : nullptr;
}

void PlaneView::reset() {
    const int64_t keep = alignment;
    *this = PlaneView{};
    alignment = keep;
}

void PlaneView::mirrorRows(int64_t n) {
    n = std::min(n, border);
    if (!first || n <= 0 || width <= 0 || height <= 0) return;
    for (int64_t k = 1; k <= n; ++k) {
        // reflect always gives an inner row as the source. Only the inner columns are copied here;
        // the column pass fills the rest.
        std::memcpy(row(-k), row(reflect(-k, height)), rowBytes);
        std::memcpy(row(height - 1 + k), row(reflect(height - 1 + k, height)), rowBytes);
    }
}

void PlaneView::mirrorColumns(int64_t n) {
    n = std::min(n, border);
    if (!first || n <= 0 || width <= 0 || height <= 0) return;
    for (int64_t y = -n; y < height + n; ++y) {
        uint8_t* r = row(y);
        // Fixed sizes give memcpy a compile-time length, and any other element size takes the
        // generic loop.
        switch (elementSize) {
        case 1:
            mirrorRowColumns<1>(r, width, n);
            break;
        case 2:
            mirrorRowColumns<2>(r, width, n);
            break;
        case 4:
            mirrorRowColumns<4>(r, width, n);
            break;
        default:
            mirrorRowColumnsAny(r, width, n, elementSize);
            break;
        }
    }
}

void PlaneView::mirrorBorders(int64_t n) {
    mirrorRows(n);
    mirrorColumns(n);
}

void PlaneView::copyRowsTo(void* packed) const {
    if (!first || rowBytes <= 0) return;
    auto* out = static_cast<uint8_t*>(packed);
    // Rows are stride apart in the view but rowBytes apart in the packed buffer, so the borders
    // and padding are left out.
    for (int64_t y = 0; y < height; ++y) std::memcpy(out + y * rowBytes, row(y), rowBytes);
}

void PlaneView::copyRowsFrom(const void* packed) {
    if (!first || rowBytes <= 0) return;
    const auto* in = static_cast<const uint8_t*>(packed);
    for (int64_t y = 0; y < height; ++y) std::memcpy(row(y), in + y * rowBytes, rowBytes);
}
