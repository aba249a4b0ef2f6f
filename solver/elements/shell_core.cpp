// Numeric core of the flat shells: frames, B^T D B of the DKT bending and the
// drilling membrane (strain rows from the shape library), rotation of node-pair
// blocks, triangle and quadrilateral stiffness in global axes. Needs the
// integration tables filled (elem_init_tables); first-order flat facets.
#include "solver/elements/shell_core.h"

#include "solver/elements/properties.h"
#include "solver/elements/shape.h"

#include <cmath>
#include <cstring>

namespace elements {

namespace {

// Fraction of G t used as the drilling penalty coefficient. The membrane
// rows give no strain when all corner drilling rotations are equal, which
// left a spurious mechanism; a small penalty on the difference between the
// mean drilling rotation and the in-plane rotation of the linear field removes
// it without touching rigid motions or constant-strain states.
constexpr double drill_penalty_factor = 1.0e-3;

// Adds the drilling penalty coef b b^T at one point, b over (u, v, theta_z)
// of each corner: b = interpolated drilling rotation (weights n) minus the
// in-plane rotation (v,x - u,y)/2 of the linear field.
void add_drill_penalty(double (*k)[36], int nodes, const double* n, const double* dndx, const double* dndy,
                       double coef) {
    static const int pos[3] = {0, 1, 5};
    double b[4][3];
    for (int i = 0; i < nodes; ++i) {
        b[i][0] = 0.5 * dndy[i];
        b[i][1] = -0.5 * dndx[i];
        b[i][2] = n[i];
    }
    for (int i = 0; i < nodes; ++i)
        for (int j = i; j < nodes; ++j) {
            double* blk = k[shell_block_index(i, j, nodes)];
            for (int a = 0; a < 3; ++a)
                for (int c = 0; c < 3; ++c) blk[pos[a] * 6 + pos[c]] += coef * b[i][a] * b[j][c];
        }
}

// Adds w B^T D e to the node loads: e the thermal strain or curvature
// (rows 0 and 1 only), D from (G, D11, D12).
void add_bt_de(double (*f)[6], int nodes, const double (*rows)[3], const double d[3], double w, const double e[2],
               const int pos[3]) {
    const double s1 = d[1] * e[0] + d[2] * e[1], s2 = d[2] * e[0] + d[1] * e[1];
    for (int i = 0; i < nodes; ++i)
        for (int a = 0; a < 3; ++a) f[i][pos[a]] += w * (rows[3 * i + a][0] * s1 + rows[3 * i + a][1] * s2);
}

}  // namespace

ShellConstants shell_constants(double e, double nu, double t) {
    ShellConstants c;
    c.e = e, c.nu = nu;
    c.t = t;
    double g = e / (2.0 * (1.0 + nu));
    double d11 = e / (1.0 - nu * nu);
    double d12 = nu * d11;
    double f = t * t * t * 0.08333333333333333;
    c.mem[0] = g * t, c.mem[1] = d11 * t, c.mem[2] = d12 * t;
    c.bend[0] = g * f, c.bend[1] = d11 * f, c.bend[2] = d12 * f;
    c.drill = drill_penalty_factor * g * t;
    return c;
}

void shell_add_btdb(double (*k)[36], int nodes, const double (*rows)[3], const double d[3], double w,
                    const int pos[3]) {
    const double gs = d[0] * w, d11 = d[1] * w, d12 = d[2] * w;
    for (int i = 0; i < nodes; ++i)
        for (int j = i; j < nodes; ++j) {
            double* blk = k[shell_block_index(i, j, nodes)];
            for (int a = 0; a < 3; ++a) {
                const double* bi = rows[3 * i + a];
                for (int c = 0; c < 3; ++c) {
                    const double* bj = rows[3 * j + c];
                    double db0 = d11 * bj[0] + d12 * bj[1];
                    double db1 = d12 * bj[0] + d11 * bj[1];
                    double db2 = gs * bj[2];
                    blk[pos[a] * 6 + pos[c]] += bi[0] * db0 + bi[1] * db1 + bi[2] * db2;
                }
            }
        }
}

bool shelltri_local_bending(const double xl[3][3], const ShellConstants& c, double k[6][36], const ShellThermal* th,
                            double (*f)[6]) {
    static const int pos[3] = {2, 3, 4};
    // Strain rows are 2A times the true rows: weight (A/3) / (2A)^2 = 1 / (12 A).
    const double two_a = tri_local_geometry(xl);
    const double w = 1.0 / (6.0 * std::fabs(two_a));
    dkt_edge_coefficients();
    const bool thermal = th && f && th->gradient != 0.0;
    const double kt[2] = {thermal ? th->alpha[0] * th->gradient : 0.0, thermal ? th->alpha[1] * th->gradient : 0.0};
    for (int p = 0; p < 3; ++p) {
        shape_dkt_gauss(p);
        shell_add_btdb(k, 3, elements_state().shape.dN, c.bend, w, pos);
        // Thermal curvature (alpha g) of the gradient g through the thickness.
        if (thermal) add_bt_de(f, 3, elements_state().shape.dN, c.bend, w * two_a, kt, pos);
    }
    return true;
}

bool shelltri_local_membrane(const double xl[3][3], const ShellConstants& c, double k[6][36], const ShellThermal* th,
                             double (*f)[6]) {
    static const int pos[3] = {0, 1, 5};
    const double two_a = tri_local_geometry(xl);
    const double w = 1.0 / (6.0 * std::fabs(two_a));
    ShapeValues& sv = elements_state().shape;
    shelltri_membrane_terms();
    // Linear-field derivatives from the constant-strain columns: N_i,x = u row 0
    // and N_i,y = u row 2, both over 2A.
    double dndx[3], dndy[3];
    for (int i = 0; i < 3; ++i) dndx[i] = sv.dN[3 * i][0] / two_a, dndy[i] = sv.dN[3 * i][2] / two_a;
    for (int p = 0; p < 3; ++p) {
        shape_shelltri_membrane_gauss(p);
        shell_add_btdb(k, 3, sv.dN, c.mem, w, pos);
        if (th && f) {
            // Free thermal strain alpha T, T interpolated at the point.
            const double t = sv.N[0] * th->temp[0] + sv.N[1] * th->temp[1] + sv.N[2] * th->temp[2];
            const double e[2] = {th->alpha[0] * t, th->alpha[1] * t};
            add_bt_de(f, 3, sv.dN, c.mem, w * two_a, e, pos);
        }
    }
    const double third[3] = {1.0 / 3.0, 1.0 / 3.0, 1.0 / 3.0};
    add_drill_penalty(k, 3, third, dndx, dndy, c.drill * 0.5 * std::fabs(two_a));
    return true;
}

bool shelltri_local_blocks(const double xl[3][3], const ShellConstants& c, double k[6][36], const ShellThermal* th,
                           double (*f)[6]) {
    return shelltri_local_membrane(xl, c, k, th, f) && shelltri_local_bending(xl, c, k, th, f);
}

void shell_rotate_loads(double (*f)[6], int nodes, const double r[9]) {
    for (int n = 0; n < nodes; ++n)
        for (int h = 0; h < 2; ++h) {
            const double v[3] = {f[n][3 * h], f[n][3 * h + 1], f[n][3 * h + 2]};
            for (int i = 0; i < 3; ++i) f[n][3 * h + i] = r[i] * v[0] + r[3 + i] * v[1] + r[6 + i] * v[2];
        }
}

void shell_rotate_blocks(double (*k)[36], int nblocks, const double r[9]) {
    for (int b = 0; b < nblocks; ++b) {
        double* m = k[b];
        double out[36];
        // Each 3x3 sub-block S becomes R^T S R.
        for (int bi = 0; bi < 2; ++bi)
            for (int bj = 0; bj < 2; ++bj) {
                double s[9], t[9];
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) s[3 * i + j] = m[(3 * bi + i) * 6 + 3 * bj + j];
                for (int i = 0; i < 3; ++i)  // t = S R
                    for (int j = 0; j < 3; ++j)
                        t[3 * i + j] = s[3 * i] * r[j] + s[3 * i + 1] * r[3 + j] + s[3 * i + 2] * r[6 + j];
                for (int i = 0; i < 3; ++i)  // R^T t
                    for (int j = 0; j < 3; ++j)
                        out[(3 * bi + i) * 6 + 3 * bj + j] = r[i] * t[j] + r[3 + i] * t[3 + j] + r[6 + i] * t[6 + j];
            }
        std::memcpy(m, out, sizeof out);
    }
}

bool shelltri_global_blocks(const double x[3][3], const ShellConstants& c, double k[6][36], double& volume,
                            const ShellThermal* th, double (*f)[6]) {
    double r[9], xl[3][3], fl[3][6] = {};
    std::memset(k, 0, sizeof(double) * 6 * 36);
    shelltri_local_frame(x, xl, r);
    if (!shelltri_local_blocks(xl, c, k, th, f ? fl : nullptr)) return false;
    if (f) {
        shell_rotate_loads(fl, 3, r);
        for (int n = 0; n < 3; ++n)
            for (int i = 0; i < 6; ++i) f[n][i] += fl[n][i];
    }
    volume = 0.5 * std::fabs(elements_state().tri.two_area) * c.t;
    shell_rotate_blocks(k, 6, r);
    return true;
}

void shellquad_warp_offset(double zp, double zq, double k[36]) {
    auto K = [k](int i, int j) -> double& { return k[6 * i + j]; };
    K(0, 3) = zq * K(0, 1), K(0, 4) = -zq * K(0, 0);
    K(1, 3) = zq * K(1, 1), K(1, 4) = -zq * K(1, 0);
    K(3, 0) = zp * K(1, 0), K(3, 1) = zp * K(1, 1);
    K(3, 3) = zp * zq * K(1, 1), K(3, 4) = -zp * zq * K(1, 0), K(3, 5) = zp * K(1, 5);
    K(4, 0) = -zp * K(0, 0), K(4, 1) = -zp * K(0, 1);
    K(4, 3) = -zp * zq * K(0, 1), K(4, 4) = zp * zq * K(0, 0), K(4, 5) = -zp * K(0, 5);
    K(5, 3) = zq * K(5, 1), K(5, 4) = -zq * K(5, 0);
}

namespace {

// Adds the 3-node blocks `t` of corners c[0..2] into the 4-node matrix q,
// scaled by f; a block whose corners come in falling order is transposed.
void add_sub_blocks(double q[10][36], const double t[6][36], const int c[3], double f) {
    for (int a = 0; a < 3; ++a)
        for (int b = a; b < 3; ++b) {
            const double* s = t[shell_block_index(a, b, 3)];
            int ca = c[a], cb = c[b];
            if (ca <= cb) {
                double* d = q[shell_block_index(ca, cb, 4)];
                for (int i = 0; i < 36; ++i) d[i] += f * s[i];
            } else {
                double* d = q[shell_block_index(cb, ca, 4)];
                for (int i = 0; i < 6; ++i)
                    for (int j = 0; j < 6; ++j) d[6 * i + j] += f * s[6 * j + i];
            }
        }
}

// Quadrilateral membrane by 2 x 2 Gauss points in the local frame (blocks
// local, not yet rotated); returns the area (sum of |det J| w) or 0 when
// det J is exactly 0 at a point.
double quad_membrane_local(const double (*xl)[3], const ShellConstants& c, double k[10][36], const ShellThermal* th,
                           double (*f)[6]) {
    static const int pos[3] = {0, 1, 5};
    const GaussTable& gt = elements_state().gauss;
    const ShapeValues& sv = elements_state().shape;
    shellquad_edge_vectors(xl);
    double area = 0.0;
    for (int ix = 0; ix < 2; ++ix)
        for (int ie = 0; ie < 2; ++ie) {
            const double xi = gt.gauss_points[1][ix], eta = gt.gauss_points[1][ie];
            shape_shellquad(xi, eta);
            double j11 = 0, j12 = 0, j21 = 0, j22 = 0;
            for (int i = 0; i < 4; ++i) {
                j11 += sv.dN[i][0] * xl[i][0], j12 += sv.dN[i][0] * xl[i][1];
                j21 += sv.dN[i][1] * xl[i][0], j22 += sv.dN[i][1] * xl[i][1];
            }
            const double det = j11 * j22 - j12 * j21;
            if (det == 0.0) return 0.0;
            auto to_xy = [&](const double* dref, double& ddx, double& ddy) {
                ddx = (j22 * dref[0] - j12 * dref[1]) / det;
                ddy = (-j21 * dref[0] + j11 * dref[1]) / det;
            };
            // Strain rows per corner: u, v and the drilling rotation.
            double rows[12][3], nv[4], dndx[4], dndy[4];
            for (int i = 0; i < 4; ++i) {
                double ux, uy, vx, vy;
                to_xy(sv.dN[i], dndx[i], dndy[i]);
                to_xy(sv.dN[4 + i], ux, uy);
                to_xy(sv.dN[8 + i], vx, vy);
                nv[i] = sv.N[i];
                double* u = rows[3 * i];
                double* v = rows[3 * i + 1];
                double* d = rows[3 * i + 2];
                u[0] = dndx[i], u[1] = 0.0, u[2] = dndy[i];
                v[0] = 0.0, v[1] = dndy[i], v[2] = dndx[i];
                d[0] = ux, d[1] = vy, d[2] = uy + vx;
            }
            const double w = std::fabs(det) * gt.gauss_weights[1][ix] * gt.gauss_weights[1][ie];
            area += w;
            shell_add_btdb(k, 4, rows, c.mem, w, pos);
            if (th && f) {
                double t = 0.0;
                for (int i = 0; i < 4; ++i) t += nv[i] * th->temp[i];
                const double e[2] = {th->alpha[0] * t, th->alpha[1] * t};
                add_bt_de(f, 4, rows, c.mem, w, e, pos);
            }
            // Drilling penalty at the same point, with the bilinear drilling rotation.
            add_drill_penalty(k, 4, nv, dndx, dndy, c.drill * w);
        }
    return area;
}

}  // namespace

bool shellquad_global_blocks(const double x[4][3], const ShellConstants& c, double q[10][36], double& volume,
                             const ShellThermal* th, double (*f)[6]) {
    std::memset(q, 0, sizeof(double) * 10 * 36);
    volume = 0.0;
    // Bending: mean of the two diagonal splits, i.e. the four overlapping
    // sub-triangles with factor 0.5 each.
    for (int s = 0; s < 4; ++s) {
        const int cn[3] = {s, (s + 1) % 4, (s + 2) % 4};
        double xt[3][3], r[9], xl[3][3], t[6][36], ft[3][6] = {};
        for (int a = 0; a < 3; ++a) std::memcpy(xt[a], x[cn[a]], sizeof xt[a]);
        std::memset(t, 0, sizeof t);
        shelltri_local_frame(xt, xl, r);
        if (!shelltri_local_bending(xl, c, t, th, f ? ft : nullptr)) return false;
        shell_rotate_blocks(t, 6, r);
        add_sub_blocks(q, t, cn, 0.5);
        if (f) {
            shell_rotate_loads(ft, 3, r);
            for (int a = 0; a < 3; ++a)
                for (int i = 0; i < 6; ++i) f[cn[a]][i] += 0.5 * ft[a][i];
        }
    }
    double r[9], xl[kMaxBlockNodes][3] = {}, xx[kMaxBlockNodes][3] = {};
    std::memcpy(xx, x, sizeof(double) * 12);
    int warped = 0;
    shellquad_local_frame(&warped, xx, xl, r);
    if (std::fabs(xl[0][2]) <= c.t / 2.0) {
        double m[10][36], fm[4][6] = {};
        std::memset(m, 0, sizeof m);
        double area = quad_membrane_local(xl, c, m, th, f ? fm : nullptr);
        if (area == 0.0) return false;
        volume = area * c.t;
        if (warped) {
            // Move the membrane from the mean plane to the offset nodes.
            for (int p = 0; p < 4; ++p) {
                fm[p][3] = xl[p][2] * fm[p][1];
                fm[p][4] = -xl[p][2] * fm[p][0];
                for (int qn = p; qn < 4; ++qn)
                    shellquad_warp_offset(xl[p][2], xl[qn][2], m[shell_block_index(p, qn, 4)]);
            }
        }
        shell_rotate_blocks(m, 10, r);
        for (int b = 0; b < 10; ++b)
            for (int i = 0; i < 36; ++i) q[b][i] += m[b][i];
        if (f) {
            shell_rotate_loads(fm, 4, r);
            for (int p = 0; p < 4; ++p)
                for (int i = 0; i < 6; ++i) f[p][i] += fm[p][i];
        }
    } else {
        // Strongly warped: two flat membrane triangles (0, 1, 3) and (1, 2, 3).
        static const int tris[2][3] = {{0, 1, 3}, {1, 2, 3}};
        for (const auto& cn : tris) {
            double xt[3][3], rt[9], xt_l[3][3], t[6][36], ft[3][6] = {};
            ShellThermal tt;
            if (th) {
                tt = *th;
                for (int a = 0; a < 3; ++a) tt.temp[a] = th->temp[cn[a]];
            }
            for (int a = 0; a < 3; ++a) std::memcpy(xt[a], x[cn[a]], sizeof xt[a]);
            std::memset(t, 0, sizeof t);
            shelltri_local_frame(xt, xt_l, rt);
            if (!shelltri_local_membrane(xt_l, c, t, th ? &tt : nullptr, f ? ft : nullptr)) return false;
            if (f) {
                shell_rotate_loads(ft, 3, rt);
                for (int a = 0; a < 3; ++a)
                    for (int i = 0; i < 6; ++i) f[cn[a]][i] += ft[a][i];
            }
            volume += 0.5 * std::fabs(elements_state().tri.two_area) * c.t;
            shell_rotate_blocks(t, 6, rt);
            add_sub_blocks(q, t, cn, 1.0);
        }
    }
    return true;
}

void split_node_blocks6(const double (*k)[36], int m, double* em, const double* loads6, double* ev) {
    const int n2 = 2 * m;
    auto put = [&](int a, int b, const double* blk, int r0, int c0) {
        double* d = em + 9 * shell_block_index(a, b, n2);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) d[3 * i + j] = blk[(r0 + i) * 6 + c0 + j];
    };
    if (k && em)
        for (int i = 0; i < m; ++i)
            for (int j = i; j < m; ++j) {
                const double* blk = k[shell_block_index(i, j, m)];
                put(2 * i, 2 * j, blk, 0, 0);
                put(2 * i, 2 * j + 1, blk, 0, 3);
                if (i != j) put(2 * i + 1, 2 * j, blk, 3, 0);
                put(2 * i + 1, 2 * j + 1, blk, 3, 3);
            }
    if (loads6 && ev)
        for (int i = 0; i < m; ++i)
            for (int c = 0; c < 3; ++c) {
                ev[6 * i + c] = loads6[6 * i + c];
                ev[6 * i + 3 + c] = loads6[6 * i + 3 + c];
            }
}

}  // namespace elements
