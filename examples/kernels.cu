// Writing your own kernels: bodies drift for ten steps on the device, and the
// results go to .npy files for NumPy.  No cudaMalloc or cudaFree by hand: a
// device_buffer owns device memory, a cuarray's device copy carries its length
// into the kernel and comes back with _device_receive.
#include <zefculib2/zefculib2.hpp>

#include <cstdio>
#include <vector>

using namespace zefcuda;

// position += velocity * dt for every body, and the speed of each.
__global__ void drift_kf(cuarray<cuvect3>* bodies, const cuvect3* velocity, double dt, double* speed)
{
    grid_stride_loop(bodies->length, [&](int i) {
        bodies->data[i] = bodies->data[i] + velocity[i] * dt;
        speed[i] = cuvect3_norm(velocity[i]);
    });
}

// Runtime failures end the program with the runtime's text.
void check(cudaError_t err)
{
    if (err != cudaSuccess) throw cuda_error(err, "kernels");
}

int main()
{
    const int n = 1000;
    cuarray<cuvect3> bodies;  // host array; new elements are zero vectors
    bodies.resize(n);
    std::vector<cuvect3> v(n);
    for (int i = 0; i < n; i++) {
        bodies.data[i] = cuvect3(i, 0, 0);
        v[i] = cuvect3(0, 1, 0.001 * i);
    }
    try {
        device_buffer<cuvect3> velocity(n);  // throws cuda_error if the device has no room
        device_buffer<double> speed(n);
        check(velocity.upload(v.data(), v.size()));

        cuarray<cuvect3>* d = nullptr;  // the device copy: record and elements
        if (bodies._device_send(&d) != 1) check(cudaGetLastError());
        for (int step = 0; step < 10; step++)
            launch(drift_kf, dim3(8), dim3(128), d, velocity.data(), 0.1, speed.data());
        check(cudaDeviceSynchronize());
        check(cudaGetLastError());
        // Never copy the record into a host cuarray: its data is a device address.
        const int received = bodies._device_receive(&d);
        bodies._device_free(&d);
        if (received != 1) check(cudaGetLastError());

        const cuvect3 last = bodies.data[n - 1];
        std::printf("body %d at (%g, %g, %g)\n", n - 1, last.x, last.y, last.z);
        std::printf("mean speed %.6f\n", dbuff_sum(speed.data(), n) / n);

        // A cuvect3 is three doubles: the positions are an (n, 3) array.
        static_assert(sizeof(cuvect3) == 3 * sizeof(double), "x, y, z and nothing else");
        const auto* xyz = reinterpret_cast<const double*>(bodies.data);
        if (npy_write("positions.npy", xyz, {std::size_t(n), 3}) != npy_ok) return 1;
        if (npy_write_device("speeds.npy", speed.data(), {std::size_t(n)}) != npy_ok) return 1;
        std::printf("wrote positions.npy (%d, 3) and speeds.npy (%d)\n", n, n);

        std::vector<double> back;
        std::vector<std::size_t> shape;
        if (npy_read("positions.npy", &back, &shape) != npy_ok) return 1;
        std::printf("read back %zu x %zu, last z %g\n", shape[0], shape[1], back[3 * n - 1]);
    } catch (const cuda_error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
