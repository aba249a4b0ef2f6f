// Load-case matrices: allocation of k11, k12, k22, rc11, rc12 and cct11 for a
// load case, their graphs read back from the temporary file, and the heap
// compaction that parks all values in one fixed file slot and reads them back.
#pragma once

namespace sparse {

void case_alloc_matrices();
void swap_load_graphs();
void swap_save_matrices();
void swap_load_matrices();
void case_compact_matrices();

}  // namespace sparse
