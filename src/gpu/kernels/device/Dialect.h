// The device dialect: the kernels are written once in these terms and compiled as CUDA (nvcc, with
// ZK_CUDA) and as OpenCL C (preprocessed at build time with ZK_OPENCL into one file per kernel set).
//
// Rules for kernel code:
// - every float literal carries its f suffix; intermediates are 32-bit floats unless a kernel says so;
// - indices come from ZK_GROUP_ID / ZK_LOCAL_ID / ZK_GROUP_SIZE, and 1-D kernels compare their item
//   number (ZK_ITEM_X) with the count as signed 32-bit values;
// - where items of a group exchange data through group memory, ZK_BARRIER() separates the steps, and
//   every item of the group reaches every barrier (idle items skip work, never return early);
// - float to integer conversions go through the zk_to_* helpers: round to nearest even, saturate, NaN 0.
#ifndef ZK_DIALECT_H
#define ZK_DIALECT_H

#if defined(ZK_OPENCL)

// Products are rounded before they are added, as on the CPU path (the CUDA build says -fmad=false).
#pragma OPENCL FP_CONTRACT OFF

#define ZK_KERNEL __kernel
#define ZK_GLOBAL __global
#define ZK_LOCAL __local
#define ZK_CONSTANT __constant
#define ZK_DEVICE static inline
// A constant table: a trailing kernel argument in OpenCL, a module global in CUDA.
#define ZK_TABLE_PARAM(type, name) , __constant type* name
#define ZK_TABLE_GLOBAL(type, name, count)

typedef long ZKOffset;
typedef int Int32;
typedef uint Uint32;
typedef uchar Uint8;
typedef ushort Uint16;
typedef short Int16;
typedef long Int64;
typedef ulong Uint64;
typedef uchar4 Uint8x4;
typedef ushort4 Uint16x4;
typedef int4 Int32x4;
typedef float4 Float32x4;

#define ZK_GROUP_ID(d) ((int)get_group_id(d))
#define ZK_LOCAL_ID(d) ((int)get_local_id(d))
#define ZK_GROUP_SIZE(d) ((int)get_local_size(d))
#define ZK_GROUP_COUNT(d) ((int)get_num_groups(d))
#define ZK_BARRIER() barrier(CLK_LOCAL_MEM_FENCE)

#define zk_sqrt(x) sqrt(x)
#define zk_fabs(x) fabs(x)
#define zk_floor(x) floor(x)
#define zk_ceil(x) ceil(x)
#define zk_rint(x) rint(x)
#define zk_exp(x) exp(x)
#define zk_log(x) log(x)
#define zk_pow(x, y) pow(x, y)
#define zk_sin(x) sin(x)
#define zk_cos(x) cos(x)
#define zk_as_float(u) as_float(u)
#define zk_as_uint(f) as_uint(f)
#define zk_isnan(x) isnan(x)
#define zk_make_int4(a, b, c, d) ((int4)((a), (b), (c), (d)))
#define zk_make_uint4(a, b, c, d) ((uint4)((a), (b), (c), (d)))
#define zk_make_float4(a, b, c, d) ((float4)((a), (b), (c), (d)))
#define zk_make_uchar4(a, b, c, d) ((uchar4)((a), (b), (c), (d)))
#define zk_make_ushort4(a, b, c, d) ((ushort4)((a), (b), (c), (d)))
#define zk_atomic_add_u32(p, v) atomic_add((p), (v))
#define zk_atomic_add_i32(p, v) atomic_add((p), (v))
#define zk_atomic_min_u32(p, v) atomic_min((p), (v))

#elif defined(ZK_CUDA)

#define ZK_KERNEL extern "C" __global__
#define ZK_GLOBAL
#define ZK_LOCAL __shared__
#define ZK_CONSTANT
#define ZK_DEVICE static __device__ __forceinline__
#define ZK_TABLE_PARAM(type, name)
#define ZK_TABLE_GLOBAL(type, name, count) __constant__ type name[count];

typedef long long ZKOffset;
typedef int Int32;
typedef unsigned int Uint32;
typedef unsigned char Uint8;
typedef unsigned short Uint16;
typedef short Int16;
typedef long long Int64;
typedef unsigned long long Uint64;
typedef uchar4 Uint8x4;
typedef ushort4 Uint16x4;
typedef int4 Int32x4;
typedef float4 Float32x4;

ZK_DEVICE int zkPick(unsigned d, unsigned x, unsigned y, unsigned z) {
    return (int)(d == 0 ? x : (d == 1 ? y : z));
}
#define ZK_GROUP_ID(d) zkPick((d), blockIdx.x, blockIdx.y, blockIdx.z)
#define ZK_LOCAL_ID(d) zkPick((d), threadIdx.x, threadIdx.y, threadIdx.z)
#define ZK_GROUP_SIZE(d) zkPick((d), blockDim.x, blockDim.y, blockDim.z)
#define ZK_GROUP_COUNT(d) zkPick((d), gridDim.x, gridDim.y, gridDim.z)
#define ZK_BARRIER() __syncthreads()

#define zk_sqrt(x) sqrtf(x)
#define zk_fabs(x) fabsf(x)
#define zk_floor(x) floorf(x)
#define zk_ceil(x) ceilf(x)
#define zk_rint(x) rintf(x)
#define zk_exp(x) expf(x)
#define zk_log(x) logf(x)
#define zk_pow(x, y) powf(x, y)
#define zk_sin(x) sinf(x)
#define zk_cos(x) cosf(x)
#define zk_as_float(u) __uint_as_float(u)
#define zk_as_uint(f) __float_as_uint(f)
#define zk_isnan(x) isnan(x)
#define zk_make_int4(a, b, c, d) make_int4((a), (b), (c), (d))
#define zk_make_uint4(a, b, c, d) make_uint4((a), (b), (c), (d))
#define zk_make_float4(a, b, c, d) make_float4((a), (b), (c), (d))
#define zk_make_uchar4(a, b, c, d) make_uchar4((a), (b), (c), (d))
#define zk_make_ushort4(a, b, c, d) make_ushort4((a), (b), (c), (d))
#define zk_atomic_add_u32(p, v) atomicAdd((p), (v))
#define zk_atomic_add_i32(p, v) atomicAdd((p), (v))
#define zk_atomic_min_u32(p, v) atomicMin((p), (v))

#else
#error "Define ZK_OPENCL or ZK_CUDA"
#endif

// The item number of a 1-D launch: group index × group size + index within the group, 32-bit.
#define ZK_ITEM_X() (ZK_GROUP_ID(0) * ZK_GROUP_SIZE(0) + ZK_LOCAL_ID(0))
#define ZK_ITEM_Y() (ZK_GROUP_ID(1) * ZK_GROUP_SIZE(1) + ZK_LOCAL_ID(1))

// Minimum and maximum as the CPU path computes them (x > y ? x : y): when either operand is NaN the
// comparison fails and the second operand is the result, exactly as on the CPU.
ZK_DEVICE float zk_maxf(float a, float b) {
    return a > b ? a : b;
}
ZK_DEVICE float zk_minf(float a, float b) {
    return a < b ? a : b;
}
ZK_DEVICE int zk_maxi(int a, int b) {
    return a > b ? a : b;
}
ZK_DEVICE int zk_mini(int a, int b) {
    return a < b ? a : b;
}

// Float to integer samples: round to nearest, ties to even; saturate; NaN gives 0.
ZK_DEVICE Uint8 zk_to_u8(float x) {
    const float r = zk_rint(x);
    return (Uint8)(r >= 255.0f ? 255 : (r > 0.0f ? (int)r : 0));
}
ZK_DEVICE Uint16 zk_to_u16(float x) {
    const float r = zk_rint(x);
    return (Uint16)(r >= 65535.0f ? 65535 : (r > 0.0f ? (int)r : 0));
}
// Round to nearest even and convert, saturating to the 32-bit range; NaN gives 0.
ZK_DEVICE int zk_to_i32(float x) {
    const float r = zk_rint(x);
    return r >= 2147483520.0f ? 2147483647 : (r > -2147483648.0f ? (int)r : (r == r ? (-2147483647 - 1) : 0));
}

// Sum of the absolute differences of the four bytes packed in a and b.
ZK_DEVICE Uint32 zk_sad_u8x4(Uint32 a, Uint32 b) {
    Uint32 sum = 0;
    for (int k = 0; k < 32; k += 8) {
        const int x = (int)((a >> k) & 255u);
        const int y = (int)((b >> k) & 255u);
        sum += (Uint32)(x > y ? x - y : y - x);
    }
    return sum;
}

// An element of a buffer passed as allocation and element offset; the index may pass 2^31.
#define ZK_AT(buffer, offset, index) ((buffer)[(ZKOffset)(offset) + (ZKOffset)(index)])

#endif
