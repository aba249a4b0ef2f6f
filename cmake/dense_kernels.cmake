# Dense kernels of the numeric factor: a BLAS with the C interface (cblas.h)
# and LAPACK (lapack.h for the prototypes), both from OpenBLAS. Defines the
# interface target suite_dense_kernels. Without them the build stops here.
set(BLA_VENDOR OpenBLAS)
find_package(BLAS QUIET)
find_package(LAPACK QUIET)
find_path(SUITE_CBLAS_INCLUDE cblas.h PATH_SUFFIXES openblas x86_64-linux-gnu)
find_path(SUITE_LAPACK_INCLUDE lapack.h PATH_SUFFIXES openblas lapacke)
if(NOT BLAS_FOUND OR NOT LAPACK_FOUND OR NOT SUITE_CBLAS_INCLUDE OR NOT SUITE_LAPACK_INCLUDE)
  message(FATAL_ERROR
    "The numeric factor needs OpenBLAS (BLAS and LAPACK with cblas.h) and the LAPACK C header lapack.h.\n"
    "Install them with: apt-get install libopenblas-dev liblapacke-dev\n"
    "(found: BLAS=${BLAS_FOUND} LAPACK=${LAPACK_FOUND} cblas.h=${SUITE_CBLAS_INCLUDE} lapack.h=${SUITE_LAPACK_INCLUDE})")
endif()
add_library(suite_dense_kernels INTERFACE)
target_include_directories(suite_dense_kernels INTERFACE ${SUITE_CBLAS_INCLUDE} ${SUITE_LAPACK_INCLUDE})
target_link_libraries(suite_dense_kernels INTERFACE ${LAPACK_LIBRARIES} ${BLAS_LIBRARIES})
