// Numeric core of the flat shell elements: DKT plate bending, the membrane with
// in-plane (drilling) rotations and the node-pair 6x6 blocks of triangles and
// quadrilaterals, as functions of coordinates and constants. They use the shape
// library's scratch areas and frames and need elem_init_tables to have run.
#pragma once

namespace elements {

// Upper triangle of node-pair 6x6 blocks (row-major, unknowns u, v, w,
// theta_x, theta_y, theta_z), block (i, j >= i) stored row by row.
constexpr int shell_block_index(int i, int j, int m) { return i * m - i * (i - 1) / 2 + (j - i); }

// Material constants of one shell: membrane (already times t) and bending
// (already times t^3 / 12), each as G, D11, D12.
struct ShellConstants {
    double e = 0, nu = 0;  // the material, for the energy measure
    double t = 0;
    double mem[3] = {0, 0, 0};
    double bend[3] = {0, 0, 0};
    // Coefficient (per unit area) of a penalty on the difference between the
    // interpolated drilling rotation and the in-plane rotation of the linear
    // field. The drilling membrane alone strains nothing when all corner
    // drilling rotations are equal; the penalty removes that mechanism and
    // leaves rigid motions and constant-strain states untouched.
    double drill = 0;
};
ShellConstants shell_constants(double e, double nu, double t);

// Adds w B^T D B of one point; D from (G, D11, D12); pos gives the three
// 6x6 positions of the corner unknowns ({0,1,5} membrane, {2,3,4} bending).
void shell_add_btdb(double (*k)[36], int nodes, const double (*rows)[3], const double d[3], double w, const int pos[3]);

// Thermal input of one shell: nodal temperature values in corner order,
// expansion along local x and y, and the gradient through the thickness
// (real constant 1; 0 = no bending thermal load).
struct ShellThermal {
    double temp[4] = {0, 0, 0, 0};
    double alpha[2] = {0, 0};
    double gradient = 0;
};

// Local 6x6 blocks (6 of them) of a flat triangle from local corners (a zero
// area is "Degenerate element %d"). With `th` and `f` given, the thermal node loads (six per node, local) are
// added to f as well.
bool shelltri_local_blocks(const double xl[3][3], const ShellConstants& c, double k[6][36],
                           const ShellThermal* th = nullptr, double (*f)[6] = nullptr);
// Bending-only local blocks of a triangle (the quadrilateral's sub-triangles).
bool shelltri_local_bending(const double xl[3][3], const ShellConstants& c, double k[6][36],
                            const ShellThermal* th = nullptr, double (*f)[6] = nullptr);
// Membrane-only local blocks of a triangle (the two-triangle membrane).
bool shelltri_local_membrane(const double xl[3][3], const ShellConstants& c, double k[6][36],
                             const ShellThermal* th = nullptr, double (*f)[6] = nullptr);

// Turns nblocks node-pair blocks from local to global axes (T^T K T, T = diag(R, R)).
void shell_rotate_blocks(double (*k)[36], int nblocks, const double r[9]);

// Turns six loads per node from local to global axes (R^T on both halves).
void shell_rotate_loads(double (*f)[6], int nodes, const double r[9]);

// Global blocks of a triangle from its global corners; volume = A t. With th
// and f, the thermal node loads in global axes are added to f.
bool shelltri_global_blocks(const double x[3][3], const ShellConstants& c, double k[6][36], double& volume,
                            const ShellThermal* th = nullptr, double (*f)[6] = nullptr);
// Global blocks (10) of a quadrilateral; volume = area t; thermal as above.
// False when det J of the membrane map is exactly 0 at a Gauss point.
bool shellquad_global_blocks(const double x[4][3], const ShellConstants& c, double q[10][36], double& volume,
                             const ShellThermal* th = nullptr, double (*f)[6] = nullptr);

// Moves a membrane block from the mean plane to nodes offset by zp and zq.
void shellquad_warp_offset(double zp, double zq, double k[36]);

// Splits node-pair 6x6 blocks of m nodes into the doubled 3x3 upper-triangle
// layout of 2m block-nodes (translation node 2i, rotation node 2i + 1), and
// six loads per node into 3-vectors per doubled node. `em` receives 9 doubles
// per block, `ev` 3 per doubled node; either load pointer may be null.
void split_node_blocks6(const double (*k)[36], int m, double* em, const double* loads6, double* ev);

}  // namespace elements
