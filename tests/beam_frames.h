// Beam frames with released ends for the end-to-end tests of statsolve and
// freqsolve: the frames as built (nodes, members with their release codes,
// supports, one-node springs and loads), rigid turnings of them, their
// databases, and the dense model of the same beams (released unknowns
// condensed, supports as the null spaces of their own axes) with its
// minimum-norm static solution and its lumped model's frequencies.
#pragma once

#include <gtest/gtest.h>
#include <lapack.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "freqsolve_dense_eigen.h"
#include "freqsolve_order2_models.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace beamframes {

using testsupport::ModelBuilder;
using testsupport::TempDir;
using Vec3 = std::array<double, 3>;
using Axes = std::array<Vec3, 3>;
using freqtest::Matrix;

constexpr int kBeamType = 4, kSpringType = 18, kMassType = 21;
constexpr double kE = 2.1e11, kNu = 0.3, kRho = 7850.0;
constexpr double kA = 1e-4, kI = 8e-10, kJ = 1.6e-9;  // a round section: I1 = I2

// Release codes of an end (six digits u, v, w, theta x, y, z).
constexpr int kHinge = 11;    // both bending rotations
constexpr int kPinned = 111;  // every rotation

struct Member {
    int a, b;  // 1-based node numbers
    int release0 = 0, release1 = 0;
};
struct Load {
    int node;
    Vec3 force{0, 0, 0}, moment{0, 0, 0};
};
// A one-node spring on the rotation of `node` about the global axis `axis`
// (0, 1, 2), of `stiffness` N m / rad, and on its translation along the
// same axis, of `translation` N/m (none unless given).
struct RotationSpring {
    int node;
    int axis;
    double stiffness;
    double translation = 0.0;
};
// A one-node mass: its mass and its rotary inertias about the frame's axes
// as built.
struct PointMass {
    int node;
    double mass;
    Vec3 inertia;
};
// A frame as built: nodes, members, supports (node, code of held global
// translations and rotations, units digit first), loads, springs and point
// masses.
struct Frame {
    std::vector<Vec3> nodes;
    std::vector<Member> members;
    std::vector<std::pair<int, int>> held;
    std::vector<Load> loads;
    std::vector<RotationSpring> springs;
    std::vector<PointMass> masses;
};

// A rigid turning as the rows of its axes; identity as built.
inline Axes turning(std::mt19937& rng, bool as_built) {
    if (as_built) return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    std::uniform_real_distribution<double> angle(-3.14159, 3.14159);
    const double az = angle(rng), ay = angle(rng), ax = angle(rng);
    return freqtest::order2_turned_axes(az, ay, ax);
}

// R^T v: a vector of the frame as built in the turned model.
inline Vec3 turn(const Axes& R, const Vec3& v) {
    Vec3 w{0, 0, 0};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) w[j] += R[i][j] * v[i];
    return w;
}

// The turned frame with its coordinates in single precision, as the
// database holds them.
struct Turned {
    Frame frame;
    Axes R;
};
inline Turned turned(const Frame& f, const Axes& R) {
    Turned t{f, R};
    for (Vec3& p : t.frame.nodes) {
        p = turn(R, p);
        for (double& c : p) c = freqtest::single_precision(c);
    }
    for (Load& l : t.frame.loads) {
        l.force = turn(R, l.force);
        l.moment = turn(R, l.moment);
    }
    return t;
}

// The database of a turned frame: supports in system 1, the turned axes.
inline void write(ModelBuilder& b, const Turned& t, bool frequency, int modes = 6) {
    b.material(1, {.young = kE, .poisson = kNu, .density = kRho});
    b.group(1, kBeamType);
    std::map<std::pair<int, int>, int> sets;
    for (std::size_t i = 0; i < t.frame.nodes.size(); ++i) {
        const Vec3& p = t.frame.nodes[i];
        b.node(static_cast<std::uint32_t>(i + 1), p[0], p[1], p[2]);
    }
    for (std::size_t e = 0; e < t.frame.members.size(); ++e) {
        const Member& m = t.frame.members[e];
        const auto key = std::make_pair(m.release0, m.release1);
        if (!sets.count(key)) {
            const int set = static_cast<int>(sets.size()) + 1;
            sets[key] = set;
            b.real_constants(set, {kA, kI, kI, 0.01, 0.01, double(m.release0), double(m.release1), kJ});
        }
        b.element(static_cast<std::uint32_t>(e + 1), 1, testsupport::kLineClass, {m.a, m.b}, 1, sets[key]);
    }
    // Springs of axis a in group 2 + a (option 3 selects the axis), each with
    // a set of its own: the translational stiffness, then the rotational one.
    for (std::size_t k = 0; k < t.frame.springs.size(); ++k) {
        const RotationSpring& s = t.frame.springs[k];
        const int set = static_cast<int>(sets.size() + k) + 1;
        b.group(2 + s.axis, kSpringType, 1 + s.axis);
        b.real_constants(set, {s.translation, s.stiffness});
        b.element(static_cast<std::uint32_t>(t.frame.members.size() + k + 1), 2 + s.axis, testsupport::kPointClass,
                  {s.node}, 1, set);
    }
    b.csys(1, 1, t.R);
    // Point masses with their inertias in the turned axes (system 1), in the
    // group after the springs' and with sets after theirs.
    const int mass_group = 5;
    if (!t.frame.masses.empty()) b.group(mass_group, kMassType);
    for (std::size_t k = 0; k < t.frame.masses.size(); ++k) {
        const PointMass& p = t.frame.masses[k];
        const int set = static_cast<int>(sets.size() + t.frame.springs.size() + k) + 1;
        b.real_constants(set, {p.mass, 0, 0, p.inertia[0], p.inertia[1], p.inertia[2]});
        b.element(static_cast<std::uint32_t>(t.frame.members.size() + t.frame.springs.size() + k + 1), mass_group,
                  testsupport::kPointClass, {p.node}, 1, set, 1);
    }
    for (const auto& [node, code] : t.frame.held) b.support(static_cast<std::uint32_t>(node), code, {0, 0, 0}, 1);
    if (frequency) {
        b.frequency_options({.modes = modes});
        return;
    }
    for (const Load& l : t.frame.loads) {
        if (l.force != Vec3{0, 0, 0}) b.force(static_cast<std::uint32_t>(l.node), l.force);
        if (l.moment != Vec3{0, 0, 0}) b.moment(static_cast<std::uint32_t>(l.node), l.moment);
    }
}

// ---------------------------------------------------------------------------
// The dense model: six unknowns per node in global axes, each member's local
// matrix with its released unknowns condensed out, turned by its own axes.

// K_kk - K_kr K_rr^-1 K_rk for the released local unknowns (digits of both
// ends' codes), one pivot at a time; released rows and columns zero.
template <typename R>
inline void condense_releases(R k[12][12], int code0, int code1) {
    for (int end = 0; end < 2; ++end) {
        int code = end == 0 ? code0 : code1;
        for (int dof = 5; dof >= 0; --dof, code /= 10) {
            if (code % 10 == 0) continue;
            const int p = 6 * end + dof;
            const R pivot = k[p][p];
            for (int i = 0; i < 12; ++i)
                for (int j = 0; j < 12; ++j)
                    if (i != p && j != p) k[i][j] -= k[i][p] * k[p][j] / pivot;
            for (int i = 0; i < 12; ++i) k[i][p] = k[p][i] = 0;
        }
    }
}

// The stiffness of the frame in any real type: double, or an extended one
// (the member's axes, lengths and matrices all worked in it) for references
// of modes below what double precision resolves against the stiffest.
template <typename R>
inline std::vector<std::vector<R>> dense_stiffness_of(const Frame& f) {
    using V3 = std::array<R, 3>;
    const std::size_t n = 6 * f.nodes.size();
    std::vector<std::vector<R>> K(n, std::vector<R>(n, R(0)));
    const R E = kE, G = E / (2 * (1 + R(kNu)));
    for (const Member& m : f.members) {
        const Vec3 &pa = f.nodes[static_cast<std::size_t>(m.a - 1)], &pb = f.nodes[static_cast<std::size_t>(m.b - 1)];
        V3 e1{R(pb[0]) - R(pa[0]), R(pb[1]) - R(pa[1]), R(pb[2]) - R(pa[2])};
        const R L = freqtest::real_sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
        for (R& c : e1) c /= L;
        // Any second axis across the member: the section is round.
        const std::size_t low = freqtest::real_abs(e1[0]) < R(0.6) ? 0 : (freqtest::real_abs(e1[1]) < R(0.6) ? 1 : 2);
        V3 e2{0, 0, 0};
        e2[low] = 1;
        const R d = e2[0] * e1[0] + e2[1] * e1[1] + e2[2] * e1[2];
        for (std::size_t i = 0; i < 3; ++i) e2[i] -= d * e1[i];
        const R l2 = freqtest::real_sqrt(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
        for (R& c : e2) c /= l2;
        const V3 e3{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const V3 T[3] = {e1, e2, e3};
        R kl[12][12];
        freqtest::beam_local_stiffness_of<R>(E, G, kA, kI, kI, kJ, L, kl);
        condense_releases(kl, m.release0, m.release1);
        // Global = T^T kl T block by block (3x3 blocks of translations and rotations).
        const std::size_t at[4] = {6 * static_cast<std::size_t>(m.a - 1), 6 * static_cast<std::size_t>(m.a - 1) + 3,
                                   6 * static_cast<std::size_t>(m.b - 1), 6 * static_cast<std::size_t>(m.b - 1) + 3};
        freqtest::add_beam_in_global_axes<R>(K, T, kl, at);
    }
    for (const RotationSpring& s : f.springs) {
        const std::size_t r = 6 * static_cast<std::size_t>(s.node - 1) + static_cast<std::size_t>(s.axis);
        K[r][r] += s.translation;
        K[r + 3][r + 3] += s.stiffness;
    }
    return K;
}

inline Matrix dense_stiffness(const Frame& f) { return dense_stiffness_of<double>(f); }

// The unknowns in the supports' axes (u = B y, y = B^T u: every node's
// translations and rotations along the rows of R) without the held ones.
struct Reduced {
    std::vector<std::size_t> kept;  // y unknowns kept, in order
    Matrix B;                       // n x n, block diagonal
};
inline Reduced reduce(const Turned& t) {
    const std::size_t n = 6 * t.frame.nodes.size();
    Reduced r;
    r.B.assign(n, std::vector<double>(n, 0.0));
    for (std::size_t node = 0; node < t.frame.nodes.size(); ++node)
        for (std::size_t half = 0; half < 2; ++half)
            for (std::size_t i = 0; i < 3; ++i)
                for (std::size_t k = 0; k < 3; ++k) r.B[6 * node + 3 * half + i][6 * node + 3 * half + k] = t.R[k][i];
    std::vector<int> code(t.frame.nodes.size(), 0);
    for (const auto& [node, c] : t.frame.held) code[static_cast<std::size_t>(node - 1)] = c;
    for (std::size_t node = 0; node < t.frame.nodes.size(); ++node) {
        int c = code[node];
        for (std::size_t k = 0; k < 6; ++k, c /= 10)
            if (c % 10 == 0) r.kept.push_back(6 * node + k);
    }
    return r;
}

// B^T K B on the kept unknowns, in the real type of K.
template <typename R>
inline std::vector<std::vector<R>> reduced_matrix(const std::vector<std::vector<R>>& K, const Reduced& r) {
    const std::size_t n = K.size();
    std::vector<std::vector<R>> KB(n, std::vector<R>(n, R(0)));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < n; ++k)
            if (K[i][k] != 0)
                for (std::size_t j = 0; j < n; ++j)
                    if (r.B[k][j] != 0.0) KB[i][j] += K[i][k] * R(r.B[k][j]);
    std::vector<std::vector<R>> out(r.kept.size(), std::vector<R>(r.kept.size(), R(0)));
    for (std::size_t a = 0; a < r.kept.size(); ++a)
        for (std::size_t b = 0; b < r.kept.size(); ++b) {
            R s = 0;
            for (std::size_t k = 0; k < n; ++k)
                if (r.B[k][r.kept[a]] != 0.0) s += R(r.B[k][r.kept[a]]) * KB[k][r.kept[b]];
            out[a][b] = s;
        }
    return out;
}

// Eigenvalues (ascending) and eigenvectors (columns, column-major) of a
// symmetric matrix.
inline void symmetric_eigen(const Matrix& A, std::vector<double>& w, std::vector<double>& V) {
    const int n = static_cast<int>(A.size());
    V.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 0.0);
    for (std::size_t i = 0; i < A.size(); ++i)
        for (std::size_t j = 0; j < A.size(); ++j) V[i + j * A.size()] = A[i][j];
    w.assign(A.size(), 0.0);
    int lwork = -1, info = 0;
    double query = 0.0;
    LAPACK_dsyev("V", "U", &n, V.data(), &n, w.data(), &query, &lwork, &info);
    lwork = static_cast<int>(query);
    std::vector<double> work(static_cast<std::size_t>(lwork));
    LAPACK_dsyev("V", "U", &n, V.data(), &n, w.data(), work.data(), &lwork, &info);
}

// The pseudo-inverse A^+ of a symmetric positive semidefinite matrix: the
// directions of eigenvalues at most 1e-12 of the largest (the rotations that
// no member stiffens, and their rounding) held at zero.
inline Matrix pseudo_inverse(const Matrix& A) {
    if (A.empty()) return {};
    std::vector<double> w, V;
    symmetric_eigen(A, w, V);
    const std::size_t n = A.size();
    Matrix P(n, std::vector<double>(n, 0.0));
    const double top = w.empty() ? 0.0 : w.back();
    for (std::size_t e = 0; e < n; ++e) {
        if (!(w[e] > 1e-12 * top)) continue;
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) P[i][j] += V[i + e * n] * V[j + e * n] / w[e];
    }
    return P;
}

// Global translations and rotations of every node (6 per node) of the
// minimum-norm solution of the turned frame under its loads.
inline std::vector<double> dense_displacements(const Turned& t) {
    const Reduced r = reduce(t);
    const Matrix Kr = reduced_matrix(dense_stiffness(t.frame), r);
    const std::size_t n = 6 * t.frame.nodes.size();
    std::vector<double> f(n, 0.0);
    for (const Load& l : t.frame.loads)
        for (std::size_t k = 0; k < 3; ++k) {
            f[6 * static_cast<std::size_t>(l.node - 1) + k] += l.force[k];
            f[6 * static_cast<std::size_t>(l.node - 1) + 3 + k] += l.moment[k];
        }
    std::vector<double> fr(r.kept.size(), 0.0);
    for (std::size_t a = 0; a < r.kept.size(); ++a)
        for (std::size_t k = 0; k < n; ++k) fr[a] += r.B[k][r.kept[a]] * f[k];
    const Matrix P = pseudo_inverse(Kr);
    std::vector<double> y(n, 0.0);
    for (std::size_t a = 0; a < r.kept.size(); ++a)
        for (std::size_t b = 0; b < r.kept.size(); ++b) y[r.kept[a]] += P[a][b] * fr[b];
    std::vector<double> u(n, 0.0);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < n; ++k) u[i] += r.B[i][k] * y[k];
    return u;
}

// Global translations of every node (3 per node) of the same solution.
inline std::vector<double> dense_translations(const Turned& t) {
    const std::vector<double> all = dense_displacements(t);
    std::vector<double> u;
    for (std::size_t node = 0; node < t.frame.nodes.size(); ++node)
        for (std::size_t i = 0; i < 3; ++i) u.push_back(all[6 * node + i]);
    return u;
}

// The number of independent motions without stiffness (eigenvalues of the
// held stiffness at most 1e-12 of its largest) that no single node's
// rotations make alone: the mechanisms that span several nodes.
inline int multi_node_mechanisms(const Turned& t) {
    const Reduced r = reduce(t);
    const Matrix Kr = reduced_matrix(dense_stiffness(t.frame), r);
    auto nullity = [](const Matrix& A, double top) {
        std::vector<double> w, V;
        symmetric_eigen(A, w, V);
        int count = 0;
        for (double v : w) count += v <= 1e-12 * top ? 1 : 0;
        return count;
    };
    std::vector<double> w, V;
    symmetric_eigen(Kr, w, V);
    const double top = w.empty() ? 0.0 : w.back();
    int single = 0;
    for (std::size_t node = 0; node < t.frame.nodes.size(); ++node) {
        std::vector<std::size_t> rows;
        for (std::size_t a = 0; a < r.kept.size(); ++a)
            if (r.kept[a] / 6 == node && r.kept[a] % 6 >= 3) rows.push_back(a);
        if (rows.empty()) continue;
        Matrix block(rows.size(), std::vector<double>(rows.size()));
        for (std::size_t i = 0; i < rows.size(); ++i)
            for (std::size_t j = 0; j < rows.size(); ++j) block[i][j] = Kr[rows[i]][rows[j]];
        single += nullity(block, top);
    }
    return nullity(Kr, top) - single;
}

inline testsupport::RunResult statsolve(const TempDir& dir, const std::vector<std::string>& options = {}) {
    std::vector<std::string> args{"m"};
    args.insert(args.end(), options.begin(), options.end());
    return testsupport::run_program(testsupport::program_path("statsolve"), args, "", dir.path());
}

// Runs statsolve on the frame `t` written in `dir`: exit 0, and each node's
// first `components(node)` displacement components within `share` of the
// largest entry of `want` (`stride` entries a node) to the reference.
template <class Components>
inline void expect_statsolve_displacements(const Turned& t, const TempDir& dir, const std::vector<double>& want,
                                           std::size_t stride, Components components, double share) {
    const testsupport::RunResult run = statsolve(dir);
    ASSERT_EQ(run.exit_code, 0) << run.err;
    double top = 0.0;
    for (double v : want) top = std::max(top, std::fabs(v));
    ASSERT_GT(top, 0.0);
    const auto got = testsupport::read_lcd_case(dir.file("m.LCD"), 1);
    ASSERT_EQ(got.size(), t.frame.nodes.size());
    for (std::size_t node = 0; node < t.frame.nodes.size(); ++node) {
        const formats::LcdNodeRecord& rec = got.at(static_cast<std::uint32_t>(node + 1));
        for (std::size_t i = 0; i < components(node); ++i)
            EXPECT_NEAR(rec.displacement[i], want[stride * node + i], share * top)
                << "node " << node + 1 << " unknown " << i;
    }
}

// The lumped mass of the frame, six entries a node in global axes: half of
// each member's mass at either end, the point masses and their rotary
// inertias.
template <typename R>
inline std::vector<R> lumped_mass(const Frame& f) {
    std::vector<R> mass(6 * f.nodes.size(), R(0));
    auto add_mass = [&](int node, R m) {
        for (std::size_t k = 0; k < 3; ++k) mass[6 * static_cast<std::size_t>(node - 1) + k] += m;
    };
    for (const Member& m : f.members) {
        const Vec3 &pa = f.nodes[static_cast<std::size_t>(m.a - 1)], &pb = f.nodes[static_cast<std::size_t>(m.b - 1)];
        R l2 = 0;
        for (std::size_t k = 0; k < 3; ++k) l2 += (R(pb[k]) - R(pa[k])) * (R(pb[k]) - R(pa[k]));
        const R L = freqtest::real_sqrt(l2);
        add_mass(m.a, R(kRho) * R(kA) * L / 2);
        add_mass(m.b, R(kRho) * R(kA) * L / 2);
    }
    for (const PointMass& p : f.masses) {
        add_mass(p.node, p.mass);
        for (std::size_t k = 0; k < 3; ++k) mass[6 * static_cast<std::size_t>(p.node - 1) + 3 + k] += p.inertia[k];
    }
    return mass;
}

// The frequencies of `dense_frequencies` below worked wholly in the
// extended type R (the stiffness, the mass and the condensation): the
// rotations without mass eliminated one pivot at a time, the largest
// remaining diagonal first, until what remains of them lies below 1e-12 of
// the largest pivot (the bound of `pseudo_inverse`; the rotations that
// nothing stiffens keep some 1e-30 of it in quadruple precision), then
// `frequencies_extended` on the unknowns with mass.
template <typename R>
inline std::vector<double> dense_frequencies_of(const Turned& t) {
    const Reduced r = reduce(t);
    std::vector<std::vector<R>> A = reduced_matrix(dense_stiffness_of<R>(t.frame), r);
    const std::vector<R> mass = lumped_mass<R>(t.frame);
    std::vector<std::size_t> c, z;
    for (std::size_t a = 0; a < r.kept.size(); ++a) (mass[r.kept[a]] > 0 ? c : z).push_back(a);
    R top = 0;
    for (std::size_t p : z) top = A[p][p] > top ? A[p][p] : top;
    while (!z.empty()) {
        std::size_t best = 0;
        for (std::size_t k = 1; k < z.size(); ++k)
            if (A[z[k]][z[k]] > A[z[best]][z[best]]) best = k;
        const std::size_t p = z[best];
        if (!(A[p][p] > R(1e-12) * top)) break;
        z.erase(z.begin() + static_cast<std::ptrdiff_t>(best));
        std::vector<std::size_t> rest = z;
        rest.insert(rest.end(), c.begin(), c.end());
        for (std::size_t i : rest) {
            if (A[i][p] == 0) continue;
            const R f = A[i][p] / A[p][p];
            for (std::size_t j : rest) A[i][j] -= f * A[p][j];
        }
    }
    std::vector<std::vector<R>> Kc(c.size(), std::vector<R>(c.size())), Mc(c.size(), std::vector<R>(c.size(), R(0)));
    for (std::size_t i = 0; i < c.size(); ++i) {
        Mc[i][i] = mass[r.kept[c[i]]];
        for (std::size_t j = 0; j < c.size(); ++j) Kc[i][j] = (A[c[i]][c[j]] + A[c[j]][c[i]]) / 2;
    }
    return freqtest::frequencies_extended(Kc, Mc);
}

// The frequencies of `dense_frequencies` below, worked in double precision.
inline std::vector<double> dense_frequencies_double(const Turned& t) {
    const Reduced r = reduce(t);
    const Matrix Kr = reduced_matrix(dense_stiffness(t.frame), r);
    const std::vector<double> mass = lumped_mass<double>(t.frame);
    std::vector<std::size_t> c, z;
    for (std::size_t a = 0; a < r.kept.size(); ++a) (mass[r.kept[a]] > 0.0 ? c : z).push_back(a);
    Matrix Kzz(z.size(), std::vector<double>(z.size()));
    for (std::size_t i = 0; i < z.size(); ++i)
        for (std::size_t j = 0; j < z.size(); ++j) Kzz[i][j] = Kr[z[i]][z[j]];
    const Matrix P = pseudo_inverse(Kzz);
    Matrix Kc(c.size(), std::vector<double>(c.size())), Mc(c.size(), std::vector<double>(c.size(), 0.0));
    for (std::size_t i = 0; i < c.size(); ++i) {
        Mc[i][i] = mass[r.kept[c[i]]];
        for (std::size_t j = 0; j < c.size(); ++j) {
            double s = Kr[c[i]][c[j]];
            for (std::size_t p = 0; p < z.size(); ++p)
                for (std::size_t q = 0; q < z.size(); ++q) s -= Kr[c[i]][z[p]] * P[p][q] * Kr[z[q]][c[j]];
            Kc[i][j] = s;
        }
    }
    for (std::size_t i = 0; i < c.size(); ++i)
        for (std::size_t j = 0; j < i; ++j) Kc[i][j] = Kc[j][i] = (Kc[i][j] + Kc[j][i]) / 2;
    return freqtest::frequencies(Kc, Mc);
}

// Frequencies of the lumped model (half of each member's mass at either
// end, no rotary inertia of its own) with its point masses, ascending, the
// zero-energy motions with mass among them as zeros; the rotations without
// mass condensed through the pseudo-inverse (those that nothing stiffens
// move nothing else). The point masses' inertias lie along the supports'
// axes, so the mass is diagonal in the reduced unknowns. Worked in double
// precision, whose rounding moves an eigenvalue by some eps times the
// largest: where a frequency lies below 1e-3 of the highest (an eigenvalue
// below 1e-6 of the largest, zero-energy motions included) the whole model
// is worked again in quadruple precision. A frame whose soft mode lies some
// 1e-12 below the largest in eigenvalue (random frame 298) had its double
// reference off by 3.4e-5 in frequency.
inline std::vector<double> dense_frequencies(const Turned& t) {
    const std::vector<double> f = dense_frequencies_double(t);
    if (!f.empty() && f.front() < 1e-3 * f.back()) return dense_frequencies_of<__float128>(t);
    return f;
}

// A random family (fixed seeds): chains and frames of three to six nodes in
// space, each member end released at random in torsion, in bending or in
// every rotation (codes that no choice of the section's axes changes), node
// 1 clamped or pinned and another node pinned or not, point masses turning
// with rotary inertias or not, as built and turned.
inline Frame random_frame(unsigned seed) {
    std::mt19937 gen(seed);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(gen); };
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    const int codes[] = {0, 0, 100, kHinge, kPinned};
    auto release = [&] { return codes[pick(0, 4)]; };
    // A member released in torsion at both ends turns about its axis on its
    // own: a refused beam. Its second end keeps its torsion.
    auto member = [&](int a, int b) {
        Member m{a, b, release(), release()};
        if (m.release0 / 100 % 10 == 1 && m.release1 / 100 % 10 == 1) m.release1 -= 100;
        return m;
    };
    Frame f;
    const int n = pick(3, 6);
    Vec3 p{0, 0, 0};
    for (int i = 0; i < n; ++i) {
        f.nodes.push_back(p);
        for (double& c : p) c += uniform(-1, 1);
        p[0] += 0.8;
    }
    for (int i = 1; i < n; ++i) f.members.push_back(member(i, i + 1));
    for (int extra = pick(0, 2); extra > 0; --extra) {
        const int a = pick(1, n - 2), b = pick(a + 2, n);
        f.members.push_back(member(a, b));
    }
    f.held = {{1, pick(0, 1) == 1 ? 111111 : 111}};
    if (pick(0, 1) == 1) f.held.push_back({pick(2, n), 111});
    for (int k = pick(0, 2); k > 0; --k) {
        const int node = pick(1, n);
        if (std::any_of(f.masses.begin(), f.masses.end(), [&](const PointMass& m) { return m.node == node; })) continue;
        Vec3 inertia{0, 0, 0};
        if (pick(0, 2) > 0)
            for (double& j : inertia) j = uniform(0.005, 0.05);
        f.masses.push_back({node, uniform(0.5, 2.0), inertia});
    }
    return f;
}

// As built and three random turnings.
constexpr int kTurnings = 4;

// Runs `check` on frame f as built and in `turnings` - 1 random turnings drawn
// from `seed`, each written for statics or frequency (`modes` wanted) into a
// folder of its own.
template <class Check>
inline void in_every_turning(const Frame& f, unsigned seed, bool frequency, Check check, int turnings = kTurnings,
                             int modes = 6) {
    std::mt19937 rng(seed);
    for (int k = 0; k < turnings; ++k) {
        SCOPED_TRACE(k == 0 ? std::string("as built") : "turning " + std::to_string(k));
        const Turned t = turned(f, turning(rng, k == 0));
        TempDir dir;
        ModelBuilder b(dir.path());
        write(b, t, frequency, modes);
        ASSERT_TRUE(b.write());
        check(t, b, dir);
    }
}

}  // namespace beamframes
