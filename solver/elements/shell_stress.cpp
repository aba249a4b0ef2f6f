// Shell stress recovery: membrane stresses from the drilling membrane rows
// (Gauss points and extrapolation for the quadrilateral), bending stresses from
// DKT curvature rows, both surfaces, rotated to global axes. Needs the
// integration tables (elem_init_tables) and the shape library's scratch areas.
#include "solver/elements/shell_stress.h"

#include <cmath>
#include <cstring>

#include "solver/elements/properties.h"
#include "solver/elements/shape.h"

namespace elements {

namespace {

// Packed local tensor (xx, xy, yy in-plane) to global: S = R^T S R.
void to_global(const double* sl, const double r[9], double* sg) {
    const double m[9] = {sl[0], sl[1], sl[2], sl[1], sl[3], sl[4], sl[2], sl[4], sl[5]};
    double t[9], g[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t[3 * i + j] = m[3 * i] * r[j] + m[3 * i + 1] * r[3 + j] + m[3 * i + 2] * r[6 + j];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) g[3 * i + j] = r[i] * t[j] + r[3 + i] * t[3 + j] + r[6 + i] * t[6 + j];
    sg[0] = g[0], sg[1] = g[1], sg[2] = g[2], sg[3] = g[4], sg[4] = g[5], sg[5] = g[8];
}

// Packed global tensor to the frame r: S' = R S R^T.
void to_local(const double* sg, const double r[9], double* sl) {
    const double rt[9] = {r[0], r[3], r[6], r[1], r[4], r[7], r[2], r[5], r[8]};
    to_global(sg, rt, sl);
}

// Six per node, global -> local frame r.
void disp_to_local(const double* disp, int nodes, const double r[9], double (*dl)[6]) {
    for (int n = 0; n < nodes; ++n)
        for (int h = 0; h < 2; ++h) {
            const double* v = disp + 6 * n + 3 * h;
            for (int i = 0; i < 3; ++i) dl[n][3 * h + i] = r[3 * i] * v[0] + r[3 * i + 1] * v[1] + r[3 * i + 2] * v[2];
        }
}

// Plane stress (xx, xy, yy) from strains (e_xx, e_yy, g_xy) with D = (G, D11, D12).
void plane_stress(const double d[3], const double e[3], double* s) {
    s[0] = d[1] * e[0] + d[2] * e[1];
    s[1] = d[0] * e[2];
    s[2] = d[2] * e[0] + d[1] * e[1];
}

// Triangle results in its own frame: membrane (both surfaces equal) and
// bending stresses at stress points 0..3, local packed tensors; the centroid
// membrane strain and curvature (e_xx, e_yy, g_xy).
struct TriLocal {
    double mem[4][6];
    double bend[4][6];  // added on top, subtracted on the bottom
    double strain0[3];
    double kappa0[3];
};

void tri_local_stress(const double xl[3][3], const ShellConstants& c, const ShellThermal* th, const double (*dl)[6],
                      bool membrane, bool bending, TriLocal& out) {
    std::memset(&out, 0, sizeof out);
    const ShapeValues& sv = elements_state().shape;
    const double two_a = tri_local_geometry(xl);
    const double w = 1.0 / two_a;
    const double dm[3] = {c.mem[0] / c.t, c.mem[1] / c.t, c.mem[2] / c.t};
    static const int mpos[3] = {0, 1, 5}, bpos[3] = {2, 3, 4};
    if (membrane) {
        for (int p = 0; p < 4; ++p) {
            shelltri_membrane_columns();
            shape_shelltri_membrane_stress_point(p);
            double e[3] = {0, 0, 0};
            for (int n = 0; n < 3; ++n)
                for (int a = 0; a < 3; ++a)
                    for (int r = 0; r < 3; ++r) e[r] += w * sv.dN[3 * n + a][r] * dl[n][mpos[a]];
            if (p == 0) std::memcpy(out.strain0, e, sizeof e);
            if (th) {
                const double t = sv.N[0] * th->temp[0] + sv.N[1] * th->temp[1] + sv.N[2] * th->temp[2];
                e[0] -= th->alpha[0] * t, e[1] -= th->alpha[1] * t;
                if (p == 0) out.strain0[0] = e[0], out.strain0[1] = e[1];
            }
            double s[3];
            plane_stress(dm, e, s);
            out.mem[p][0] = s[0], out.mem[p][1] = s[1], out.mem[p][3] = s[2];
        }
    }
    if (bending) {
        dkt_edge_coefficients();
        for (int p = 0; p < 4; ++p) {
            shape_dkt_stress_point(p);
            double k[3] = {0, 0, 0};
            for (int n = 0; n < 3; ++n)
                for (int a = 0; a < 3; ++a)
                    for (int r = 0; r < 3; ++r) k[r] += w * sv.dN[3 * n + a][r] * dl[n][bpos[a]];
            if (th && th->gradient != 0.0) k[0] -= th->alpha[0] * th->gradient, k[1] -= th->alpha[1] * th->gradient;
            if (p == 0) std::memcpy(out.kappa0, k, sizeof k);
            double m[3];
            plane_stress(c.bend, k, m);
            const double f = 6.0 / (c.t * c.t);  // moments over t^2 / 6
            out.bend[p][0] = f * m[0], out.bend[p][1] = f * m[1], out.bend[p][3] = f * m[2];
        }
    }
}

void sum_energy(ShellStressResult& out, int points, const ShellConstants& c) {
    double e = 0.0;
    for (int p = 0; p < points; ++p)
        e += shell_energy_density(out.top[p], c.e, c.nu) + shell_energy_density(out.bottom[p], c.e, c.nu);
    out.energy = e / (2.0 * points);
}

// Packed strain (e_xx, g_xy, e_yy) of plane values (e_xx, e_yy, g_xy).
void set_strain(double* s, const double* e) {
    s[0] = e[0], s[1] = e[2], s[2] = 0.0, s[3] = e[1], s[4] = 0.0, s[5] = 0.0;
}

// Plane strain-like values (xx, yy, engineering xy) from frame a into frame b
// (both with the same normal up to sign): through a packed tensor with half shear.
void plane_to_frame(const double* v, const double ra[9], const double rb[9], double* out) {
    const double s[6] = {v[0], v[2] / 2.0, 0.0, v[1], 0.0, 0.0};
    double g[6], l[6];
    to_global(s, ra, g);
    to_local(g, rb, l);
    out[0] = l[0], out[1] = l[3], out[2] = 2.0 * l[1];
}

// Sub-triangle of corners cn of a quadrilateral: its frame, local corners
// and node displacements in that frame.
void sub_triangle(const double x[4][3], const double* disp, const int cn[3], double rt[9], double xtl[3][3],
                  double (*dl)[6]) {
    double xt[3][3], d6[18];
    for (int a = 0; a < 3; ++a) {
        std::memcpy(xt[a], x[cn[a]], sizeof xt[a]);
        std::memcpy(d6 + 6 * a, disp + 6 * cn[a], 6 * sizeof(double));
    }
    shelltri_local_frame(xt, xtl, rt);
    disp_to_local(d6, 3, rt, dl);
}

}  // namespace

double shell_energy_density(const double* s, double e, double nu) {
    const double g = e / (2.0 * (1.0 + nu));
    const double xx = s[0], xy = s[1], xz = s[2], yy = s[3], yz = s[4], zz = s[5];
    return (xx * xx + yy * yy + zz * zz - 2.0 * nu * (xx * yy + (xx + yy) * zz)) / e +
           (xy * xy + xz * xz + yz * yz) / g;
}

bool shelltri_stress_core(const double x[3][3], const ShellConstants& c, const ShellThermal* th, const double* disp,
                          ShellStressResult& out) {
    std::memset(&out, 0, sizeof out);
    double r[9], xl[3][3], dl[3][6];
    shelltri_local_frame(x, xl, r);
    disp_to_local(disp, 3, r, dl);
    TriLocal tl;
    tri_local_stress(xl, c, th, dl, true, true, tl);
    for (int p = 0; p < 4; ++p) {
        double top[6], bot[6];
        for (int i = 0; i < 6; ++i) top[i] = tl.mem[p][i] + tl.bend[p][i], bot[i] = tl.mem[p][i] - tl.bend[p][i];
        to_global(top, r, out.top[p]);
        to_global(bot, r, out.bottom[p]);
    }
    double et[3], eb[3];
    for (int i = 0; i < 3; ++i)
        et[i] = tl.strain0[i] + c.t / 2.0 * tl.kappa0[i], eb[i] = tl.strain0[i] - c.t / 2.0 * tl.kappa0[i];
    set_strain(out.strain_top, et);
    set_strain(out.strain_bottom, eb);
    sum_energy(out, 4, c);
    return true;
}

bool shellquad_stress_core(const double x[4][3], const ShellConstants& c, const ShellThermal* th, const double* disp,
                           ShellStressResult& out) {
    std::memset(&out, 0, sizeof out);
    double rq[9], xl[kMaxBlockNodes][3] = {}, xx[kMaxBlockNodes][3] = {};
    std::memcpy(xx, x, sizeof(double) * 12);
    int warped = 0;
    shellquad_local_frame(&warped, xx, xl, rq);
    // Bending: the four overlapping sub-triangles; corners lie in three of
    // them, the centroid value is the mean of the four centroid values.
    double bend[5][6] = {}, kappa0[3] = {0, 0, 0};
    for (int s = 0; s < 4; ++s) {
        const int cn[3] = {s, (s + 1) % 4, (s + 2) % 4};
        double rt[9], xtl[3][3], dl[3][6];
        sub_triangle(x, disp, cn, rt, xtl, dl);
        TriLocal tl;
        tri_local_stress(xtl, c, th, dl, false, true, tl);
        for (int p = 0; p < 4; ++p) {
            double g[6];
            to_global(tl.bend[p], rt, g);
            const int q = p == 0 ? 0 : 1 + cn[p - 1];
            for (int i = 0; i < 6; ++i) bend[q][i] += g[i];
        }
        double k[3];
        plane_to_frame(tl.kappa0, rt, rq, k);
        for (int i = 0; i < 3; ++i) kappa0[i] += 0.25 * k[i];
    }
    for (int i = 0; i < 6; ++i) {
        bend[0][i] /= 4.0;
        for (int p = 1; p < 5; ++p) bend[p][i] /= 3.0;
    }
    double mem[5][6] = {}, strain0[3] = {0, 0, 0};
    if (std::fabs(xl[0][2]) <= c.t / 2.0) {
        double dl[4][6];
        disp_to_local(disp, 4, rq, dl);
        // Mean-plane displacements of offset nodes, as in the stiffness.
        if (warped)
            for (int p = 0; p < 4; ++p) {
                dl[p][0] -= xl[p][2] * dl[p][4];
                dl[p][1] += xl[p][2] * dl[p][3];
            }
        const GaussTable& gt = elements_state().gauss;
        const ShapeValues& sv = elements_state().shape;
        const double dm[3] = {c.mem[0] / c.t, c.mem[1] / c.t, c.mem[2] / c.t};
        shellquad_edge_vectors(xl);
        static const int slot_of[4] = {0, 3, 1, 2};
        double ss[4][3], se[4][3];
        int pos = 0;
        for (int ix = 0; ix < 2; ++ix)
            for (int ie = 0; ie < 2; ++ie, ++pos) {
                shape_shellquad(gt.gauss_points[1][ix], gt.gauss_points[1][ie]);
                double j11 = 0, j12 = 0, j21 = 0, j22 = 0;
                for (int i = 0; i < 4; ++i) {
                    j11 += sv.dN[i][0] * xl[i][0], j12 += sv.dN[i][0] * xl[i][1];
                    j21 += sv.dN[i][1] * xl[i][0], j22 += sv.dN[i][1] * xl[i][1];
                }
                const double det = j11 * j22 - j12 * j21;
                if (det == 0.0) return false;
                auto gx = [&](const double* d) { return (j22 * d[0] - j12 * d[1]) / det; };
                auto gy = [&](const double* d) { return (-j21 * d[0] + j11 * d[1]) / det; };
                double e[3] = {0, 0, 0}, t = 0.0;
                for (int i = 0; i < 4; ++i) {
                    const double ax = gx(sv.dN[i]), ay = gy(sv.dN[i]);
                    const double bx = gx(sv.dN[4 + i]), by = gy(sv.dN[4 + i]);
                    const double cx = gx(sv.dN[8 + i]), cy = gy(sv.dN[8 + i]);
                    const double u = dl[i][0], v = dl[i][1], th_z = dl[i][5];
                    e[0] += ax * u + bx * th_z;
                    e[1] += ay * v + cy * th_z;
                    e[2] += ay * u + ax * v + (cx + by) * th_z;
                    if (th) t += sv.N[i] * th->temp[i];
                }
                if (th) e[0] -= th->alpha[0] * t, e[1] -= th->alpha[1] * t;
                const int sl = slot_of[pos];
                std::memcpy(se[sl], e, sizeof e);
                plane_stress(dm, e, ss[sl]);
            }
        // Extrapolate the four slot values bilinearly to the centroid and corners.
        static const double cxi[4] = {-1, 1, 1, -1}, ceta[4] = {-1, -1, 1, 1};
        const ReferenceNodeTables& ref = elements_state().ref;
        for (int p = 0; p < 5; ++p) {
            double sl[6] = {0, 0, 0, 0, 0, 0};
            for (int k = 0; k < 4; ++k) {
                const double n =
                    (1.0 + cxi[k] * ref.quad_extrap_nodes[p][0]) * (1.0 + ceta[k] * ref.quad_extrap_nodes[p][1]) / 4.0;
                sl[0] += n * ss[k][0], sl[1] += n * ss[k][1], sl[3] += n * ss[k][2];
                if (p == 0)
                    for (int i = 0; i < 3; ++i) strain0[i] += n * se[k][i];
            }
            to_global(sl, rq, mem[p]);
        }
    } else {
        // Two flat membrane triangles (0, 1, 3) and (1, 2, 3).
        static const int tris[2][3] = {{0, 1, 3}, {1, 2, 3}};
        for (const auto& cn : tris) {
            double rt[9], xtl[3][3], dl[3][6];
            ShellThermal tt;
            if (th) {
                tt = *th;
                for (int a = 0; a < 3; ++a) tt.temp[a] = th->temp[cn[a]];
            }
            sub_triangle(x, disp, cn, rt, xtl, dl);
            TriLocal tl;
            tri_local_stress(xtl, c, th ? &tt : nullptr, dl, true, false, tl);
            for (int p = 0; p < 4; ++p) {
                double g[6];
                to_global(tl.mem[p], rt, g);
                const int q = p == 0 ? 0 : 1 + cn[p - 1];
                const double f = (q == 2 || q == 4) ? 0.5 : 1.0;  // corners 1 and 3 are shared
                for (int i = 0; i < 6; ++i) mem[q][i] += f * g[i];
            }
            double e[3];
            plane_to_frame(tl.strain0, rt, rq, e);
            for (int i = 0; i < 3; ++i) strain0[i] += 0.5 * e[i];
        }
        for (int i = 0; i < 6; ++i) mem[0][i] *= 0.5;
    }
    for (int p = 0; p < 5; ++p)
        for (int i = 0; i < 6; ++i) {
            out.top[p][i] = mem[p][i] + bend[p][i];
            out.bottom[p][i] = mem[p][i] - bend[p][i];
        }
    double et[3], eb[3];
    for (int i = 0; i < 3; ++i) et[i] = strain0[i] + c.t / 2.0 * kappa0[i], eb[i] = strain0[i] - c.t / 2.0 * kappa0[i];
    set_strain(out.strain_top, et);
    set_strain(out.strain_bottom, eb);
    sum_energy(out, 5, c);
    return true;
}

}  // namespace elements
