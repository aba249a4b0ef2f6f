// Fills the process-wide GaussTable and ReferenceNodeTables. Entry 0 of every
// node table is the centroid, then the corners, then the edge midpoints in the
// edge order of the element kind table.
#include "solver/elements/integration.h"

#include "solver/elements/shape.h"

namespace elements {

// The constants must be filled first, since the node tables below are scaled with their roots. Row
// n of the Gauss table holds the rule with n + 1 points on [-1, 1], and its weights add up to 2:
// row 2 gives 0.5556 + 0.8889 + 0.5556.
void elem_init_tables() {
    elem_init_constants();
    ElementsState& st = elements_state();
    const ElementConstants& c = st.constants;
    GaussTable& g = st.gauss;
    g = GaussTable{};
    g.gauss_points[1][0] = -0.5773502691896;
    g.gauss_points[1][1] = 0.5773502691896;
    g.gauss_weights[1][0] = g.gauss_weights[1][1] = 1.0;
    g.gauss_points[2][0] = -0.7745966692415;
    g.gauss_points[2][1] = 0.0;
    g.gauss_points[2][2] = 0.7745966692415;
    g.gauss_weights[2][0] = g.gauss_weights[2][2] = 0.5555555555556;
    g.gauss_weights[2][1] = 0.8888888888889;
    g.gauss_points[3][0] = -0.8611363115941;
    g.gauss_points[3][1] = -0.3399810435849;
    g.gauss_points[3][2] = 0.3399810435849;
    g.gauss_points[3][3] = 0.8611363115941;
    g.gauss_weights[3][0] = g.gauss_weights[3][3] = 0.3478548451375;
    g.gauss_weights[3][1] = g.gauss_weights[3][2] = 0.6521451548625;
    for (double& w : g.tetra_rule_weights) w = 0.25;

    ReferenceNodeTables& r = st.ref;
    // Edge midpoints follow the corner pairs 0-1, 0-3, 1-2, 2-3, which is why (-1, 0) stands
    // before (1, 0).
    static constexpr double quad[9][2] = {{0, 0}, {-1, -1}, {1, -1}, {1, 1}, {-1, 1}, {0, -1}, {-1, 0}, {1, 0}, {0, 1}};
    static constexpr double hexa[21][3] = {{0, 0, 0},  {-1, -1, -1}, {1, -1, -1}, {1, 1, -1},  {-1, 1, -1}, {-1, -1, 1},
                                           {1, -1, 1}, {1, 1, 1},    {-1, 1, 1},  {0, -1, -1}, {-1, 0, -1}, {-1, -1, 0},
                                           {1, 0, -1}, {1, -1, 0},   {0, 1, -1},  {1, 1, 0},   {-1, 1, 0},  {0, -1, 1},
                                           {-1, 0, 1}, {1, 0, 1},    {0, 1, 1}};
    for (int i = 0; i < 9; ++i)
        for (int d = 0; d < 2; ++d) {
            r.quad_ref_nodes[i][d] = quad[i][d];
            // Extrapolation treats the 2-point Gauss positions as the corners of an inner element.
            // A point at 0.57735 becomes 1 after scaling by sqrt 3, so a node at 1 lies at 1.732
            // there.
            r.quad_extrap_nodes[i][d] = quad[i][d] * c.sqrt3;
        }
    for (int i = 0; i < 21; ++i)
        for (int d = 0; d < 3; ++d) {
            r.hexa_ref_nodes[i][d] = hexa[i][d];
            r.hexa_extrap_nodes[i][d] = hexa[i][d] * c.sqrt3;
        }

    const double s3 = c.sqrt3, is3 = c.inv_sqrt3;
    const double h = s3 * 0.5;                    // sqrt 3 / 2
    const double h6 = 0.5 * is3;                  // 1 / (2 sqrt 3)
    const double top = 1.0 / c.sqrt3_over_sqrt8;  // sqrt 8 / sqrt 3
    const double mid = c.sqrt2 * is3;             // sqrt 2 / sqrt 3
    // Regular tetrahedron of edge length 2 with its base in z = 0; the centroid height 1 / sqrt 6
    // is a quarter of the apex height.
    const double tetra[11][3] = {{0, is3, c.inv_sqrt6}, {-1, 0, 0},     {1, 0, 0},        {0, s3, 0},
                                 {0, is3, top},         {0, 0, 0},      {-0.5, h, 0},     {-0.5, h6, mid},
                                 {0.5, h, 0},           {0.5, h6, mid}, {0, 2 * is3, mid}};
    for (int i = 0; i < 11; ++i)
        for (int d = 0; d < 3; ++d) r.tetra_ref_nodes[i][d] = tetra[i][d];

    // These corners lie twice as far from the centroid (0, 1 / sqrt 3) as those of the triangle
    // (-1, 0), (1, 0), (0, sqrt 3).
    const double tri[7][2] = {{0, is3}, {-2, -is3}, {2, -is3}, {0, 5 * is3}, {0, -is3}, {-1, 2 * is3}, {1, 2 * is3}};
    for (int i = 0; i < 7; ++i)
        for (int d = 0; d < 2; ++d) r.tri_extrap_nodes[i][d] = tri[i][d];

    // The first number is the level along the prism (-1, 0, 1), the second a position in the
    // triangle numbered like the rows above: 0 centroid, 1-3 corners, 4-6 edge midpoints.
    static constexpr WedgeStressPoint wedge[16] = {{0, 0},  {-1, 1}, {-1, 2}, {-1, 3}, {1, 1}, {1, 2}, {1, 3}, {-1, 4},
                                                   {-1, 5}, {0, 1},  {-1, 6}, {0, 2},  {0, 3}, {1, 4}, {1, 5}, {1, 6}};
    for (int i = 0; i < 16; ++i) r.wedge_stress_points[i] = wedge[i];
}

}  // namespace elements
