// Parking of the model arrays on the run's temporary file between the assembly
// and stress phases of each load case: one model block written after loading,
// slots for the temperatures and DOF flags, and the per-element word block.
#pragma once

#include <cstdint>

namespace frame {

// Writes coordinates, element records, node map and element map and reserves
// the temperature slot (with thermal loads) and the DOF-flag slot.
void swap_save_model();
void swap_save_temperatures();
void swap_save_dof_flags();
// Releases the model arrays / allocates them again in their sizes.
void swap_free_model();
void swap_alloc_model();
// Reads the model block back (temperatures only with thermal loads).
void swap_load_model();
// One 32-bit word per element, written by assembly and read by stress recovery.
void swap_save_element_words(const std::uint32_t* words);
void swap_load_element_words(std::uint32_t* words);

}  // namespace frame
