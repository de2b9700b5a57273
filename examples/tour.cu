// A short tour of zefculib2.  Builds against either backend (examples/CMakeLists.txt);
// on the host backend it runs on any machine.
#include <zefculib2/zefculib2.hpp>

#include <cstdio>

using namespace zefcuda;

// A kernel of one's own, reading the device copy of a cuarray<float>.
__global__ void sum_kf(const cuarray<float>* q, float* total)
{
    float s = 0;
    for (int i = 0; i < q->length; i++) s += q->data[i];
    *total = s;
}

// Every runtime call is checked: without a device the tour says which call
// failed and why, and stops.
bool ok(cudaError_t err, const char* what)
{
    if (err != cudaSuccess) std::fprintf(stderr, "tour: %s failed: %s\n", what, cudaGetErrorString(err));
    return err == cudaSuccess;
}

int main()
{
    // Scalar helpers, host and device.  Write zefcuda::nan: the C library's
    // nan() has the same name.
    double az, el;
    get_azel(1.0, 1.0, 0.0, &az, &el);
    std::printf("mod(-1, 3) = %d, truediv(-7, 2) = %d, min(nan, 2.0) = %g\n", mod(-1, 3),
                truediv(-7, 2), zefcuda::min(zefcuda::nan, 2.0));
    std::printf("arg(0, -1) = %.6f (3 pi / 2), azimuth of (1, 1, 0) = %.6f\n", arg(0.0, -1.0), az);

    // Generators: the whole state is one integer of the caller's.
    int s = 133;
    const float u = dpr32_randf(&s);                 // uniform in [0, 1], s advanced
    const float g = dpr32_randnf(&s);                // standard normal, two steps
    const float h = fhash3d_su(1.0f, 2.0f, 3.0f);    // repeatable noise in [0, 1)
    std::printf("u = %.4f, g = %.4f, h = %.4f, state %d\n", u, g, h, s);

    // Device buffers: a device pointer of the caller's and an int count.
    const int n = 1000;
    float* d = nullptr;
    if (!ok(cudaMalloc(&d, n * sizeof(float)), "cudaMalloc")) return 1;
    dbuff_setall(d, n, 1.0f, zefcu_defnblocks, zefcu_defnthreads);
    float lo, hi;
    dbuff_minmax(d, n, &lo, &hi);
    std::printf("setall: sum %g, min %g, max %g\n", dbuff_sum(d, n), lo, hi);
    int seed = 15;
    dbuff_rand_dpr32(d, n, &seed, 256, 512);  // reproducible from (seed, blocks, threads, n)
    dbuff_minmax(d, n, &lo, &hi);
    std::printf("uniform fill: min %.4f, max %.4f, seed now %d\n", lo, hi, seed);
    if (!ok(cudaFree(d), "cudaFree")) return 1;

    // cuarray<T>: a {length, data} record whose device copy a kernel can take.
    cuarray<float> q;
    q.resize(100);
    for (int i = 0; i < q.length; i++) q.data[i] = static_cast<float>(i);
    cuarray<float>* dq = nullptr;
    float* dtotal = nullptr;
    if (!ok(cudaMalloc(&dtotal, sizeof(float)), "cudaMalloc")) return 1;
    const int sent = q._device_send(&dq);    // 1 on success, a negative step code otherwise
    if (sent != 1) return 1;
    launch(sum_kf, 1, 1, dq, dtotal);        // sum_kf<<<1, 1>>>(dq, dtotal) on either backend
    if (!ok(cudaDeviceSynchronize(), "sum_kf") || cuda_errortrap("sum_kf:")) return 1;
    float total = 0;
    if (!ok(cudaMemcpy(&total, dtotal, sizeof(float), cudaMemcpyDeviceToHost), "cudaMemcpy")) return 1;
    std::printf("send %d, sum of 0..99 on the device: %g\n", sent, total);
    q._device_free(&dq);
    if (!ok(cudaFree(dtotal), "cudaFree")) return 1;

    // One ndarray record (dimension count, extents, elements); fwrite_npy
    // writes a .npy file instead.
    cuarray<int> shape;
    shape.resize(2);
    shape.data[0] = 10;
    shape.data[1] = 10;
    std::FILE* fp = std::tmpfile();
    const int wrote = fwrite_ndarray(fp, &shape, &q);   // 1, or a negative code
    std::printf("ndarray record of shape (10, 10): code %d, %ld bytes\n", wrote, std::ftell(fp));
    std::fclose(fp);

    // curarray<T>: sub-arrays mirrored between the host and one chosen GPU.
    curarray<int>* r = nullptr;
    int rc = curarray_new(&r, 3);                // 0, or a negative code
    if (rc == 0) rc = curarray_device_new(r);
    if (rc == 0) rc = curarray_resize(r, 1, 5);  // sub-array 1 gets 5 elements
    if (rc == 0) rc = curarray_push(r);          // device side := host side
    if (rc == 0) rc = curarray_pull(r);          // host side := device side
    if (rc == 0) std::printf("curarray sizes: %d %d %d\n", r->sizes[0], r->sizes[1], r->sizes[2]);
    if (curarray_delete(&r) != 0 || rc != 0) return 1;

    // Complex numbers, vectors and matrices, host and device.
    const cmp::cucomp128 z = cmp::dtocomp(1, 1), w = cmp::exp(z) / z;
    const cuvect3 c = cuvect3_cross(cuvect3(1, 0, 0), cuvect3(0, 1, 0));
    cumat4 m;
    for (int i = 0; i < 4; i++) m(i, i) = 2;
    const cumat4 mi = minverse(m);   // the zero matrix when m is (nearly) singular
    std::printf("exp(1+i)/(1+i) = %.6f%+.6fi, x cross y = (%g, %g, %g), minverse(2 I)(0, 0) = %g\n",
                w.re, w.im, c.x, c.y, c.z, mi(0, 0));
    return 0;
}
