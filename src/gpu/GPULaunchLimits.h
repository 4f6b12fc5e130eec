// Per-slot launch limits: each kernel's group size (the device's maximum, capped), a few fixed launch
// shapes, the reduction partial count and the rotation plan; and the GPU layer's start and stop.
#pragma once

#include <cstdint>
#include <string>

#include "core/GPUApi.h"

struct GPULaunchLimits {
    // Fills the record for the calling thread's slot context on this interface.
    explicit GPULaunchLimits(GPUApi* api);

    int32_t api;                        // 1: 0 CUDA, 1 OpenCL
    uint8_t aj8kV1cWideItems;           // 2: Aj8kV1c works on 16-byte items
    uint64_t groupAj8kV1c;              // 3: max
    uint64_t groupC9f88f1;              // 4: plane upload and download conversions
    uint64_t groupF9vm1ka;              // 5: math operations F9vm1ka .. P9ajmf3
    uint64_t groupF8ak19a;              // 6
    uint64_t groupAbs;                  // 7: Fqu18ca
    uint64_t groupAdd;                  // 8: A91kf83
    uint64_t groupAddScaled;            // 9: u83F8zv
    uint64_t groupDivideOffset;         // 10: f910am3
    uint64_t groupKjv8378;              // 11
    uint64_t groupFi1f891;              // 12
    uint64_t groupReciprocal;           // 13: Q11fia1
    uint64_t groupAffine;               // 14: V18a1la
    uint64_t groupMax;                  // 15: PPaf5qa
    uint64_t groupMultiplyScaleAdd;     // 16: R1kanve
    uint64_t groupScale;                // 17: Fkq891F
    uint64_t groupMultiply;             // 18: T18fjaa
    uint64_t groupScaledSqrtAbs;        // 19: G19a8zn
    uint64_t groupSqrtAbs;              // 20: GF81ka8
    uint64_t groupRemapClamp;           // 21: G11agna
    uint64_t groupSubtract;             // 22: nv8q1zc
    uint64_t groupSoftNormalize;        // 23: G18znaA
    uint64_t groupSoftNormalizeSquared; // 24: E91nYcd
    uint64_t groupSquare;               // 25: A891k3b
    uint64_t groupDownsample2x;         // 26: max(G891jaz)
    uint64_t groupUpsample2x;           // 27: max(I18af8f)
    uint64_t groupYT81jaf;              // 28: max
    int32_t unused29;                   // 29
    uint64_t filterGroupWidth;          // 30: cap(gf80la4, 128), 2-D filter groups
    uint64_t filterGroupRows;           // 31: 16
    int32_t unused32;                   // 32
    uint64_t groupWyX810a;              // 33
    uint64_t groupG81jaa7;              // 34: cap 512
    uint64_t groupRotate;               // 35: V1ja83A
    uint64_t rotationIsOpenCL;          // 36: 1 OpenCL, 0 CUDA
    uint8_t gpuBandFilter;              // 37: 1
    uint64_t groupKaKJ1cn;              // 38
    uint64_t groupSYW1ja7;              // 39
    uint64_t groupCmi8a81;              // 40
    uint64_t temporalStageMode;         // 41: 2 CUDA, 0 OpenCL
    uint8_t flag42;                     // 42: 1
    uint64_t groupPKAB00L;              // 43
    uint64_t minLevelBlocks;            // 44: 700
    uint64_t groupI128AA1;              // 45: max
    uint64_t groupVa81jzf;              // 46: max
    uint64_t columnGroupWidth;          // 47: 16
    uint64_t columnGroupRows;           // 48: max(A1jv8aa) >> 4
    uint64_t zl19GroupWidth;            // 49: 32
    uint64_t zl19GroupRows;             // 50: max(Zl19Fvk) >> 5
    uint64_t groupVz10ak4;              // 51
    uint8_t motionFlag52;               // 52: 1
    uint64_t groupGCar39n;              // 53
    uint64_t gCar39nWidth;              // 54: 32 CUDA, 64 OpenCL
    uint64_t groupCM6uV9w;              // 55
    uint64_t cm6uV9wWidth;              // 56: 32 CUDA, 64 OpenCL

    // Partial results of a reduction over count elements.
    uint64_t reductionGroupCount(int64_t count) const;

    // Rotation plan: mode 0 general, 1 tuned steps, 2 tuned diagonal, 3 fast π/4, 4 fast 3π/4. The steps
    // and group shape are set for modes 1 and 2 only.
    void planRotation(int64_t width, int64_t height, double angle, int64_t count, int* mode, int64_t* stepX,
                      int64_t* stepY, int64_t* groupWidth, int64_t* groupRows) const;
};

// The size column (0..44) of the rotation tables nearest to a plane.
int rotationSizeColumn(int64_t width, int64_t height);
struct RotationTuning {
    int64_t minimumCount; // -1: no tuned path
    int32_t groupWidth;
    int32_t groupRows;
};
// The tuning entry of an API (0, 1), angle (0..13) and size column (0..44).
RotationTuning rotationTuning(int api, int angle, int column);

// The manager's per-slot data factory and deleter.
void* newGPULaunchLimits(int api);
void deleteGPULaunchLimits(void* limits);
// The calling thread's record, null without a manager or a slot.
GPULaunchLimits* currentGPULaunchLimits();
// Field 44 of the calling thread's record; 0 without one.
uint64_t currentGPUMinLevelBlocks();

// Brings the GPU layer up when GPU use is on: kernel-set registration, then the manager.
void startGPU(const char* logHeader);
// Deletes the manager, then unregisters the kernel sets.
void stopGPU();
