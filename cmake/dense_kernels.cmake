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

# The address space that the BLAS takes on the first calls of the dense
# kernels (its work buffer), measured once here on the installed library:
# each solver makes sure of that much room before its first call, because
# the BLAS waits for memory instead of failing when it has none.
if(NOT DEFINED SUITE_DENSE_BUFFER_BYTES)
  try_run(_probe_run _probe_compile
    ${CMAKE_BINARY_DIR}/dense_buffer_probe ${CMAKE_CURRENT_LIST_DIR}/dense_buffer_probe.cpp
    CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${SUITE_CBLAS_INCLUDE};${SUITE_LAPACK_INCLUDE};${PROJECT_SOURCE_DIR}"
    LINK_LIBRARIES ${LAPACK_LIBRARIES} ${BLAS_LIBRARIES}
    COMPILE_OUTPUT_VARIABLE _probe_compile_output
    RUN_OUTPUT_VARIABLE _probe_output)
  string(STRIP "${_probe_output}" _probe_output)
  if(NOT _probe_compile OR NOT _probe_run EQUAL 0 OR NOT _probe_output MATCHES "^[0-9]+$")
    message(FATAL_ERROR "Could not measure the BLAS work buffer (cmake/dense_buffer_probe.cpp):\n"
      "${_probe_compile_output}\n${_probe_output}")
  endif()
  set(SUITE_DENSE_BUFFER_BYTES ${_probe_output} CACHE INTERNAL "address space the BLAS takes on its first calls")
  message(STATUS "BLAS work buffer: ${SUITE_DENSE_BUFFER_BYTES} bytes")
endif()
