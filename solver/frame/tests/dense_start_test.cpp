// Tests of the dense kernels' start-up: after it, calls of the kernels from
// another thread (as the worker makes them) take no further address space,
// so no later call can wait for memory; without room for the work buffer
// the start says so at once instead of waiting.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <thread>
#include <vector>

#include <cblas.h>
#include <lapack.h>

#include "platform/address_space.h"
#include "solver/frame/dense_start.h"

namespace {

TEST(DenseStart, LaterCallsFromAnotherThreadTakeNoMoreRoom) {
    ASSERT_TRUE(frame::dense_kernels_start());
    EXPECT_EQ(openblas_get_num_threads(), 1);
    std::uint64_t grown = ~std::uint64_t{0};
    lapack_int info = -1;
    std::thread([&] {
        // A factor and its updates of a size that the BLAS blocks, on an
        // s.p.d. matrix (n on the diagonal, 1 elsewhere).
        const int n = 400;
        std::vector<double> a(std::size_t(n) * n, 1.0), c(std::size_t(n) * n, 0.0);
        for (int i = 0; i < n; ++i) a[std::size_t(i) * n + i] = n;
        std::vector<double> b = a;
        const long long before = platform::address_space_used();
        const lapack_int ln = n;
        LAPACK_dpotrf("L", &ln, a.data(), &ln, &info);
        cblas_dtrsm(CblasColMajor, CblasRight, CblasLower, CblasTrans, CblasNonUnit, n, n, 1.0, a.data(), n,
                    b.data(), n);
        cblas_dgemm(CblasColMajor, CblasNoTrans, CblasTrans, n, n, n, 1.0, b.data(), n, b.data(), n, 0.0, c.data(),
                    n);
        grown = static_cast<std::uint64_t>(platform::address_space_used() - before);
    }).join();
    EXPECT_EQ(info, 0);
    EXPECT_EQ(grown, 0u);
}

TEST(DenseStartDeathTest, NoRoomForTheBufferIsSaidAtOnce) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves terabytes of address space: no limit leaves it room to run";
#endif
    // Room for less than half the buffer: the start gives false (exit 3)
    // within the alarm's time instead of calling the BLAS, which would try
    // again for ever.
    EXPECT_EXIT(
        {
            rlimit as{};
            as.rlim_cur = as.rlim_max = platform::address_space_used() + frame::dense_buffer_bytes() / 2;
            if (::setrlimit(RLIMIT_AS, &as) != 0) std::_Exit(90);
            ::alarm(20);
            std::_Exit(frame::dense_kernels_start() ? 2 : 3);
        },
        ::testing::ExitedWithCode(3), "");
}

}  // namespace
