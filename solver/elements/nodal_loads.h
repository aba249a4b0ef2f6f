// Loads of a load case that do not come from the element routines: nodal
// forces and moments of ".LOD", moments on nodes without rotations shared as
// forces among the elements around them, and the surface loads of ".PSR".
#pragma once

#include <cstdint>

namespace elements {

void assemble_nodal_loads();
void solid_moments_share();
void assemble_solid_moments(const std::uint32_t* record);
// Applies the current case's block of the element's ".PSR" record (raw bytes:
// face code, six face values, coordinate system).
void assemble_pressures(const std::uint32_t* record, const std::uint8_t* case_block);
// Unit load direction of face `face` for face digit `digit` (1-3 axes of
// system `csys`, 4 normal), from the face work area of ElementState.
void face_load_direction(int face, int digit, int csys, double* d);

}  // namespace elements
