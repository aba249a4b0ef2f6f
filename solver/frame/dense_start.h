// The dense kernels' start-up: the BLAS runs on one thread (the worker's),
// and its work buffer is taken while the program starts, before the worker
// exists, so that no later call has to wait for memory.
#pragma once

#include <cstddef>

namespace frame {

// Address space that the BLAS takes on its first calls (measured on the
// installed library when the build is configured).
std::size_t dense_buffer_bytes();

// Sets the BLAS to one thread and makes its first calls, which take its work
// buffer; false, without any call, when the room for that buffer cannot be
// had (the BLAS itself would wait for it for ever instead of failing).
bool dense_kernels_start();

}  // namespace frame
