// A plane with a border around it, so that blocks and windows may hang over the picture's edge without
// bounds tests. The view only describes the plane and points into memory that belongs to whoever
// allocated it; copying the view copies the description, never the pixels.
//
// Layout: rows -border .. height + border - 1 lie at first + row * stride. Every row starts on a multiple
// of the alignment when the block does, and the inner pixel (0, 0) sits at an aligned offset, so the
// right border of a row may share bytes with the next row's left-border area (the two never overlap:
// the left border uses only the border * elementSize bytes before the first pixel). The alignment bytes
// counted in totalSize cover the shift of the last row.
#pragma once

#include <cstdint>

struct PlaneView {
    uint8_t* data;       // start of the memory block; null when none is attached
    int64_t totalSize;   // bytes the block must have: alignment + (height + 2 * border) * stride
    uint8_t* first;      // inner pixel (0, 0); null when no block is attached
    int64_t width;       // inner size in pixels
    int64_t height;      //
    int64_t border;      // pixels of border on every side
    int64_t stride;      // bytes from one row to the next, a multiple of the alignment
    int64_t elementSize; // bytes per pixel: 1, 2 or 4
    int64_t rowBytes;    // width * elementSize
    int64_t alignment;   // a power of two, in bytes

    // Sets the geometry with alignment 2^alignShift and clears data and first. Sizes below 0 count as 0,
    // an element size below 1 as 1.
    void init(int64_t width, int64_t height, int64_t border, int64_t elementSize, int alignShift);
    // All fields of source, with data and first cleared.
    void copyGeometry(const PlaneView& source);
    // Attaches a block of at least totalSize bytes (aligned to the alignment for aligned rows) and
    // computes first. A null block detaches.
    void setData(void* block);
    // Clears every field but the alignment (after the block was freed).
    void reset();

    // Border fill by reflection about the first and last row and column (pixel -k takes pixel k, pixel
    // size - 1 + k takes pixel size - 1 - k; the edge pixel is not repeated): rows first (inner columns),
    // then the columns of rows -n .. height + n - 1. n is limited to the border. Where n reaches past
    // the far edge (n >= width or n >= height) the reflection continues back and forth within the inner
    // pixels, and a plane one pixel wide or high repeats that pixel. Nothing happens without a block,
    // with n <= 0 or with an empty plane.
    void mirrorBorders(int64_t n);
    // Only the column part, on rows -n .. height + n - 1 (n limited to the border).
    void mirrorColumns(int64_t n);
    // Only the row part: rows -n .. -1 and height .. height + n - 1, rowBytes each.
    void mirrorRows(int64_t n);

    // The inner rows, rowBytes each, to and from a buffer without padding (height * rowBytes bytes).
    // Nothing happens without a block.
    void copyRowsTo(void* packed) const;
    void copyRowsFrom(const void* packed);

    // Start of row y (-border <= y < height + border).
    uint8_t* row(int64_t y) const { return first + y * stride; }
    template <class T> T* rowAs(int64_t y) const { return reinterpret_cast<T*>(first + y * stride); }
};
