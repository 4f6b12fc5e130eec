// Two small kernels whose compiled parameter records the stand-in driver must read: pointers, a
// float, an int, a byte and a 64-bit count.
extern "C" __global__ void addScaled(const float* a, float* b, float scale, int count) {
    int i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < count) b[i] = a[i] * scale + b[i];
}
extern "C" __global__ void fillBytes(unsigned char* out, unsigned char value, long long count) {
    long long i = blockIdx.x * blockDim.x + threadIdx.x;
    if (i < count) out[i] = value;
}
