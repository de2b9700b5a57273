#include "zefcurarray.hpp"

#include "zefcu_cudafunctions.hpp"

#include <cstddef>
#include <cstdio>
#include <memory>
#include <new>

namespace zefcuda {

curarray_device_switch::curarray_device_switch(int device)
{
    switched_ = device >= 0 && cudaGetDevice(&kept_) == cudaSuccess && device != kept_;
    if (switched_) cudaSetDevice(device);
}

curarray_device_switch::~curarray_device_switch()
{
    if (switched_) cudaSetDevice(kept_);
}

#define ZEFCU_CURARRAY_INSTANCES(T)                                  \
    template int curarray_new<T>(curarray<T>**, int);                \
    template int curarray_device_new<T>(curarray<T>*);               \
    template int curarray_resize<T>(curarray<T>*, int, int);         \
    template int curarray_push<T>(curarray<T>*);                     \
    template int curarray_pull<T>(curarray<T>*);                     \
    template int curarray_device_delete<T>(curarray<T>*);            \
    template int curarray_delete<T>(curarray<T>**);

ZEFCU_CURARRAY_INSTANCES(int)
ZEFCU_CURARRAY_INSTANCES(float)

#undef ZEFCU_CURARRAY_INSTANCES

__global__ void test_zefcurarray1_kf1(curarray<int>* dq)
{
    const int n = dq->length;
    grid_stride_loop(n, [&](int i) {
        int* a = dq->devarrays[i];
        const int size = dq->sizes[i];
        for (int j = 0; j < size; ++j) a[j] = j;
    });
}

void test_zefcurarray1()
{
    std::printf("test_zefcurarray1:\n");
    curarray<int>* q = nullptr;
    if (curarray_new(&q, 100) != curarray_ok) return;
    // curarray_device_new without its clearing: the trap line names the error.
    const cudaError_t built = detail::curarray_device_build(q);
    cudaGetLastError();
    if (built != cudaSuccess) std::printf("debug error trap 1: %s\n", cudaGetErrorString(built));

    // The results of resize, push and pull need no second report here: their
    // runtime failures print trap lines, and every size they leave is printed.
    for (int i = 0; i < 100; ++i) static_cast<void>(curarray_resize(q, i, 5));
    static_cast<void>(curarray_push(q));
    static_cast<void>(curarray_pull(q));
    cuda_errortrap("debug: error trap 2");
    for (int i = 0; i < 5; ++i) std::printf("array[%d], size %d\n", i, q->sizes[i]);

    for (int i = 0; i < 100; ++i) {
        static_cast<void>(curarray_resize(q, i, i % 5));
        cuda_errortrap("debug: error trap resize2");
    }
    static_cast<void>(curarray_push(q));
    static_cast<void>(curarray_pull(q));

    // No synchronization: the copies of the pull below wait for the kernel.
    // A device copy lost to a runtime failure leaves nothing to launch on.
    if (q->devptr) launch(test_zefcurarray1_kf1, dim3(128), dim3(1), q->devptr);
    cuda_errortrap("debug: error trap kf1");
    static_cast<void>(curarray_pull(q));
    cuda_errortrap("debug: error trap pull2");
    for (int i = 0; i < 5; ++i) std::printf("array[%d], size %d\n", i, q->sizes[i]);

    static_cast<void>(curarray_delete(&q));  // a failed release shows in trap 3
    cuda_errortrap("debug: error trap 3");
}

}  // namespace zefcuda
