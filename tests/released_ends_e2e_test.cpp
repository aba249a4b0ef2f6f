// End-to-end tests of beams with released ends: a chain with a hinge (both
// bending rotations released on either side of one node) and a pin-jointed
// space frame (every member released in all rotations at one end), as built
// and turned rigidly by random rotations. A released rotation that no member
// stiffens moves nothing else: statsolve's translations are those of the
// dense minimum-norm solution of the same beams, freqsolve's frequencies
// those of the dense lumped model with the rotations condensed; a moment
// along a free rotation is refused with the end-release message, a
// translation that nothing stiffens as an improper model.
#include <gtest/gtest.h>
#include <lapack.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "freqsolve_dense_eigen.h"
#include "freqsolve_order2_models.h"
#include "freqsolve_run_outcome.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::ModelBuilder;
using testsupport::TempDir;
using Vec3 = std::array<double, 3>;
using Axes = std::array<Vec3, 3>;
using freqtest::Matrix;

constexpr int kBeamType = 4, kMassType = 21;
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
// A one-node mass: its mass and its rotary inertias about the frame's axes
// as built.
struct PointMass {
    int node;
    double mass;
    Vec3 inertia;
};
// A frame as built: nodes, members, supports (node, code of held global
// translations and rotations, units digit first), loads and point masses.
struct Frame {
    std::vector<Vec3> nodes;
    std::vector<Member> members;
    std::vector<std::pair<int, int>> held;
    std::vector<Load> loads;
    std::vector<PointMass> masses;
};

// Six clamped-clamped beams along x with a hinge at node 4.
Frame hinged_chain() {
    Frame f;
    for (int i = 0; i <= 6; ++i) f.nodes.push_back({0.3 + 0.5 * i, 0.0, 0.0});
    for (int i = 1; i <= 6; ++i) f.members.push_back({i, i + 1});
    f.members[2].release1 = kHinge;
    f.members[3].release0 = kHinge;
    f.held = {{1, 111111}, {7, 111111}};
    f.loads = {{3, {0, -1000, 500}, {0, 0, 0}}, {5, {100, 300, -200}, {0, 0, 0}}, {4, {0, 0, 0}, {50, 0, 0}}};
    return f;
}

// Two tetrahedra on one triangle (A B C, then D above and E below), every
// member pinned at its first node: A, B and C are each held by one member's
// fixed end only, free to turn about it; D and E by three. Held 3-2-1.
Frame pinned_space_frame() {
    Frame f;
    f.nodes = {{0, 0, 0}, {2, 0, 0}, {1, 1.7, 0}, {1, 0.6, 1.6}, {1.1, 0.5, -1.5}};
    const int pairs[9][2] = {{1, 2}, {2, 3}, {3, 1}, {1, 4}, {2, 4}, {3, 4}, {1, 5}, {2, 5}, {3, 5}};
    for (const auto& p : pairs) f.members.push_back({p[0], p[1], kPinned, 0});
    f.held = {{1, 111}, {2, 110}, {3, 100}};
    f.loads = {{4, {100, -200, 300}, {0, 0, 0}}, {5, {-50, 80, 120}, {0, 0, 0}}, {3, {30, -10, 0}, {0, 0, 0}}};
    return f;
}

// A rigid turning as the rows of its axes; identity as built.
Axes turning(std::mt19937& rng, bool as_built) {
    if (as_built) return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    std::uniform_real_distribution<double> angle(-3.14159, 3.14159);
    const double az = angle(rng), ay = angle(rng), ax = angle(rng);
    return freqtest::order2_turned_axes(az, ay, ax);
}

// R^T v: a vector of the frame as built in the turned model.
Vec3 turn(const Axes& R, const Vec3& v) {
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
Turned turned(const Frame& f, const Axes& R) {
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
void write(ModelBuilder& b, const Turned& t, bool frequency, int modes = 6) {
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
    b.csys(1, 1, t.R);
    // Point masses with their inertias in the turned axes (system 1).
    if (!t.frame.masses.empty()) b.group(2, kMassType);
    for (std::size_t k = 0; k < t.frame.masses.size(); ++k) {
        const PointMass& p = t.frame.masses[k];
        const int set = static_cast<int>(sets.size() + k) + 1;
        b.real_constants(set, {p.mass, 0, 0, p.inertia[0], p.inertia[1], p.inertia[2]});
        b.element(static_cast<std::uint32_t>(t.frame.members.size() + k + 1), 2, testsupport::kPointClass, {p.node}, 1,
                  set, 1);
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
void condense_releases(double k[12][12], int code0, int code1) {
    for (int end = 0; end < 2; ++end) {
        int code = end == 0 ? code0 : code1;
        for (int dof = 5; dof >= 0; --dof, code /= 10) {
            if (code % 10 == 0) continue;
            const int p = 6 * end + dof;
            const double pivot = k[p][p];
            for (int i = 0; i < 12; ++i)
                for (int j = 0; j < 12; ++j)
                    if (i != p && j != p) k[i][j] -= k[i][p] * k[p][j] / pivot;
            for (int i = 0; i < 12; ++i) k[i][p] = k[p][i] = 0.0;
        }
    }
}

Matrix dense_stiffness(const Frame& f) {
    const std::size_t n = 6 * f.nodes.size();
    Matrix K(n, std::vector<double>(n, 0.0));
    const double G = kE / (2 * (1 + kNu));
    for (const Member& m : f.members) {
        const Vec3 &pa = f.nodes[static_cast<std::size_t>(m.a - 1)], &pb = f.nodes[static_cast<std::size_t>(m.b - 1)];
        Vec3 e1{pb[0] - pa[0], pb[1] - pa[1], pb[2] - pa[2]};
        const double L = std::sqrt(e1[0] * e1[0] + e1[1] * e1[1] + e1[2] * e1[2]);
        for (double& c : e1) c /= L;
        // Any second axis across the member: the section is round.
        const std::size_t low = std::fabs(e1[0]) < 0.6 ? 0 : (std::fabs(e1[1]) < 0.6 ? 1 : 2);
        Vec3 e2{0, 0, 0};
        e2[low] = 1.0;
        const double d = e2[0] * e1[0] + e2[1] * e1[1] + e2[2] * e1[2];
        for (std::size_t i = 0; i < 3; ++i) e2[i] -= d * e1[i];
        const double l2 = std::sqrt(e2[0] * e2[0] + e2[1] * e2[1] + e2[2] * e2[2]);
        for (double& c : e2) c /= l2;
        const Vec3 e3{e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
        const Vec3 T[3] = {e1, e2, e3};
        double kl[12][12];
        freqtest::beam_local_stiffness(kE, G, kA, kI, kI, kJ, L, kl);
        condense_releases(kl, m.release0, m.release1);
        // Global = T^T kl T block by block (3x3 blocks of translations and rotations).
        const std::size_t at[4] = {6 * static_cast<std::size_t>(m.a - 1), 6 * static_cast<std::size_t>(m.a - 1) + 3,
                                   6 * static_cast<std::size_t>(m.b - 1), 6 * static_cast<std::size_t>(m.b - 1) + 3};
        for (int bi = 0; bi < 4; ++bi)
            for (int bj = 0; bj < 4; ++bj)
                for (std::size_t i = 0; i < 3; ++i)
                    for (std::size_t j = 0; j < 3; ++j) {
                        double s = 0.0;
                        for (std::size_t p = 0; p < 3; ++p)
                            for (std::size_t q = 0; q < 3; ++q) s += T[p][i] * kl[3 * bi + p][3 * bj + q] * T[q][j];
                        K[at[bi] + i][at[bj] + j] += s;
                    }
    }
    return K;
}

// The unknowns in the supports' axes (u = B y, y = B^T u: every node's
// translations and rotations along the rows of R) without the held ones.
struct Reduced {
    std::vector<std::size_t> kept;  // y unknowns kept, in order
    Matrix B;                       // n x n, block diagonal
};
Reduced reduce(const Turned& t) {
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

// B^T K B on the kept unknowns.
Matrix reduced_matrix(const Matrix& K, const Reduced& r) {
    const std::size_t n = K.size();
    Matrix KB(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < n; ++k)
            if (K[i][k] != 0.0)
                for (std::size_t j = 0; j < n; ++j) KB[i][j] += K[i][k] * r.B[k][j];
    Matrix out(r.kept.size(), std::vector<double>(r.kept.size(), 0.0));
    for (std::size_t a = 0; a < r.kept.size(); ++a)
        for (std::size_t b = 0; b < r.kept.size(); ++b) {
            double s = 0.0;
            for (std::size_t k = 0; k < n; ++k) s += r.B[k][r.kept[a]] * KB[k][r.kept[b]];
            out[a][b] = s;
        }
    return out;
}

// Eigenvalues (ascending) and eigenvectors (columns, column-major) of a
// symmetric matrix.
void symmetric_eigen(const Matrix& A, std::vector<double>& w, std::vector<double>& V) {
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
Matrix pseudo_inverse(const Matrix& A) {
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

// Global translations of every node (3 per node) of the minimum-norm
// solution of the turned frame under its loads.
std::vector<double> dense_translations(const Turned& t) {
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
    std::vector<double> u;
    for (std::size_t node = 0; node < t.frame.nodes.size(); ++node)
        for (std::size_t i = 0; i < 3; ++i) {
            double s = 0.0;
            for (std::size_t k = 0; k < n; ++k) s += r.B[6 * node + i][k] * y[k];
            u.push_back(s);
        }
    return u;
}

// Frequencies of the lumped model (half of each member's mass at either
// end, no rotary inertia of its own) with its point masses, ascending, the
// zero-energy motions with mass among them as zeros; the rotations without
// mass condensed through the pseudo-inverse (those that nothing stiffens
// move nothing else). The point masses' inertias lie along the supports'
// axes, so the mass is diagonal in the reduced unknowns.
std::vector<double> dense_frequencies(const Turned& t) {
    const Reduced r = reduce(t);
    const Matrix Kr = reduced_matrix(dense_stiffness(t.frame), r);
    std::vector<double> mass(6 * t.frame.nodes.size(), 0.0);
    auto add_mass = [&](int node, double m) {
        for (std::size_t k = 0; k < 3; ++k) mass[6 * static_cast<std::size_t>(node - 1) + k] += m;
    };
    for (const Member& m : t.frame.members) {
        const Vec3 &pa = t.frame.nodes[static_cast<std::size_t>(m.a - 1)],
                   &pb = t.frame.nodes[static_cast<std::size_t>(m.b - 1)];
        const double L = std::sqrt((pb[0] - pa[0]) * (pb[0] - pa[0]) + (pb[1] - pa[1]) * (pb[1] - pa[1]) +
                                   (pb[2] - pa[2]) * (pb[2] - pa[2]));
        add_mass(m.a, kRho * kA * L / 2);
        add_mass(m.b, kRho * kA * L / 2);
    }
    for (const PointMass& p : t.frame.masses) {
        add_mass(p.node, p.mass);
        for (std::size_t k = 0; k < 3; ++k) mass[6 * static_cast<std::size_t>(p.node - 1) + 3 + k] += p.inertia[k];
    }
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

// Every stored shape leaves each node's rotation alone along the directions
// in which nothing stiffens it and no point mass turns with it (the null
// directions of the node's own block of the dense stiffness), to the mode
// file's single precision against the mode's largest rotation.
void expect_free_rotations_still(const Turned& t, const freqtest::RunOutcome& r) {
    const Matrix K = dense_stiffness(t.frame);
    for (std::size_t node = 0; node < t.frame.nodes.size(); ++node) {
        const bool turns_inertia = std::any_of(t.frame.masses.begin(), t.frame.masses.end(), [&](const PointMass& p) {
            return p.node == static_cast<int>(node + 1) && p.inertia != Vec3{0, 0, 0};
        });
        if (turns_inertia) continue;
        Matrix block(3, std::vector<double>(3));
        for (std::size_t i = 0; i < 3; ++i)
            for (std::size_t j = 0; j < 3; ++j) block[i][j] = K[6 * node + 3 + i][6 * node + 3 + j];
        std::vector<double> w, V;
        symmetric_eigen(block, w, V);
        for (std::size_t e = 0; e < 3; ++e) {
            if (w[e] > 1e-9 * std::max(w[2], 0.0) && w[2] > 0.0) continue;
            for (std::size_t k = 0; k < r.shapes.size(); ++k) {
                double top = 0.0;
                for (const auto& [n, rec] : r.shapes[k])
                    top = std::max(top, std::sqrt(rec.value[3] * rec.value[3] + rec.value[4] * rec.value[4] +
                                                  rec.value[5] * rec.value[5]));
                const auto at = r.shapes[k].find(static_cast<std::int32_t>(node + 1));
                ASSERT_NE(at, r.shapes[k].end());
                double along = 0.0;
                for (std::size_t i = 0; i < 3; ++i) along += at->second.value[3 + i] * V[i + 3 * e];
                EXPECT_LE(std::fabs(along), 1e-6 * top) << "mode " << k + 1 << ", node " << node + 1;
            }
        }
    }
}

testsupport::RunResult statsolve(const TempDir& dir) {
    return testsupport::run_program(testsupport::program_path("statsolve"), {"m"}, "", dir.path());
}

struct FrameCase {
    const char* name;
    Frame (*build)();
};
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }
const FrameCase kFrames[] = {{"HingedChain", hinged_chain}, {"PinnedSpaceFrame", pinned_space_frame}};
std::string frame_name(const ::testing::TestParamInfo<FrameCase>& i) { return i.param.name; }

// As built and three random turnings.
constexpr int kTurnings = 4;

// Runs `check` on frame f as built and in kTurnings - 1 random turnings drawn
// from `seed`, each written for statics or frequency into a folder of its own.
template <class Check>
void in_every_turning(const Frame& f, unsigned seed, bool frequency, Check check, int modes = 6) {
    std::mt19937 rng(seed);
    for (int k = 0; k < kTurnings; ++k) {
        SCOPED_TRACE(k == 0 ? std::string("as built") : "turning " + std::to_string(k));
        const Turned t = turned(f, turning(rng, k == 0));
        TempDir dir;
        ModelBuilder b(dir.path());
        write(b, t, frequency, modes);
        ASSERT_TRUE(b.write());
        check(t, b, dir);
    }
}

class ReleasedEnds : public ::testing::TestWithParam<FrameCase> {};

TEST_P(ReleasedEnds, StatsolveTranslationsAreTheDenseSolutionsInEveryTurning) {
    in_every_turning(GetParam().build(), 20261217, false, [](const Turned& t, ModelBuilder&, const TempDir& dir) {
        const testsupport::RunResult run = statsolve(dir);
        ASSERT_EQ(run.exit_code, 0) << run.err;
        const std::vector<double> want = dense_translations(t);
        double top = 0.0;
        for (double v : want) top = std::max(top, std::fabs(v));
        ASSERT_GT(top, 0.0);
        const auto got = testsupport::read_lcd_case(dir.file("m.LCD"), 1);
        ASSERT_EQ(got.size(), t.frame.nodes.size());
        for (std::size_t node = 0; node < t.frame.nodes.size(); ++node) {
            const formats::LcdNodeRecord& rec = got.at(static_cast<std::uint32_t>(node + 1));
            for (std::size_t i = 0; i < 3; ++i)
                EXPECT_NEAR(rec.displacement[i], want[3 * node + i], 1e-6 * top)
                    << "node " << node + 1 << " axis " << i;
        }
    });
}

TEST_P(ReleasedEnds, FreqsolveFrequenciesAreTheDenseModelsInEveryTurning) {
    in_every_turning(GetParam().build(), 1217, true, [](const Turned& t, ModelBuilder& b, const TempDir& dir) {
        const freqtest::RunOutcome r = freqtest::run_outcome(b, dir);
        ASSERT_EQ(r.exit_code, 0) << freqtest::listing(r);
        EXPECT_EQ(r.rigid, 0);
        const std::vector<double> want = dense_frequencies(t);
        ASSERT_GE(want.size(), 6u);
        ASSERT_EQ(r.frequencies.size(), 6u) << freqtest::listing(r);
        for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(r.frequencies[j], want[j], 1e-6 * want[j]) << "mode " << j + 1;
        expect_free_rotations_still(t, r);
    });
}

INSTANTIATE_TEST_SUITE_P(Beams, ReleasedEnds, ::testing::ValuesIn(kFrames), frame_name);

// A statsolve run of frame f in every turning ends with exit 1 and `message`.
void refused_in_every_turning(const Frame& f, unsigned seed, const std::string& message) {
    in_every_turning(f, seed, false, [&](const Turned&, ModelBuilder&, const TempDir& dir) {
        const testsupport::RunResult run = statsolve(dir);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_NE(run.err.find(message), std::string::npos) << run.err;
    });
}

// A moment along a rotation that no member stiffens is refused, as built
// and turned; a torsion moment at the same hinge is not (the first test).
TEST(ReleasedEndsRefused, MomentAlongTheHingeGetsTheEndReleaseMessage) {
    Frame f = hinged_chain();
    f.loads.push_back({4, {0, 0, 0}, {0, 40, 10}});
    refused_in_every_turning(f, 7, "The load is inconsistent with the end-release conditions");
}

// A member released axially at its free end leaves that node's translation
// along it without stiffness: still an improper model, as built and turned.
TEST(ReleasedEndsRefused, TranslationThatNothingStiffensIsAnImproperModel) {
    Frame f = hinged_chain();
    f.nodes.push_back({3.8, 0.4, 0.0});
    f.members.push_back({7, 8, 0, 100000});
    f.loads.push_back({8, {0, 0, 5}, {0, 0, 0}});
    refused_in_every_turning(f, 11, "Improper mesh, properties, or boundary conditions");
}

// ---------------------------------------------------------------------------
// Zero-energy motions that carry mass: a released direction that a point
// mass's rotary inertia turns with, and beams that swing about their pins.

// One beam along x, pinned at node 1, whose point mass turns with rotary
// inertias about all three axes, its other end clamped but released in
// every rotation: the spin about the beam's axis has no stiffness and is a
// zero mode; the two bending modes turn the inertia against the beam.
Frame spinning_pin() {
    Frame f;
    f.nodes = {{0.2, 0.1, 0.0}, {1.2, 0.1, 0.0}};
    f.members = {{1, 2, 0, kPinned}};
    f.held = {{1, 111}, {2, 111111}};
    f.masses = {{1, 2.0, {0.01, 0.01, 0.02}}};
    return f;
}

// The pin-jointed frame above with point masses that turn: at A, held by the
// fixed end of C-A only and free to turn about it, at B likewise, and at D,
// held by three fixed ends.
Frame pinned_frame_with_inertia() {
    Frame f = pinned_space_frame();
    f.masses = {{1, 1.5, {0.01, 0.02, 0.015}}, {2, 0.5, {0.06, 0.03, 0.045}}, {4, 1.0, {0.01, 0.01, 0.01}}};
    return f;
}

// A bent chain of three beams, node 1 clamped and node 2 pinned; beams 1 and
// 2 released in every rotation at their first ends (nodes 1 and 2), beam 3
// in bending at both ends: beam 2 swings about node 2 and beam 3 about node
// 3, four zero-energy motions that move nodes 3 and 4, then the two modes of
// beam 3's stretch and of the twist that beams 2 and 3 share.
Frame swinging_chain() {
    Frame f;
    f.nodes = {{0, 0, 0}, {1, 0, 0}, {1.6, 0.7, 0.2}, {2.1, 1.0, 0.9}};
    f.members = {{1, 2, kPinned, 0}, {2, 3, kPinned, 0}, {3, 4, kHinge, kHinge}};
    f.held = {{1, 111111}, {2, 111}};
    return f;
}

struct MechanismCase {
    const char* name;
    Frame (*build)();
    int modes;
};
void PrintTo(const MechanismCase& c, std::ostream* os) { *os << c.name; }
const MechanismCase kMechanisms[] = {{"SpinningPin", spinning_pin, 3},
                                     {"SpinningPinBeyondItsFreedoms", spinning_pin, 5},
                                     {"PinnedFrameWithInertia", pinned_frame_with_inertia, 7},
                                     {"SwingingChain", swinging_chain, 6},
                                     {"SwingingChainBeyondItsFreedoms", swinging_chain, 10}};
std::string mechanism_name(const ::testing::TestParamInfo<MechanismCase>& i) { return i.param.name; }

class MechanismsWithMass : public ::testing::TestWithParam<MechanismCase> {};

// A run of `modes` wanted modes: exit 0, every zero-energy motion with mass
// a mode stored at 0 Hz, the elastic modes after them those of the dense
// model to `share`, every free rotation still in the stored shapes; a run
// that asks for more modes than the model has freedoms with mass keeps them
// all and says so.
void expect_zero_then_dense_modes(const Turned& t, const freqtest::RunOutcome& r, int modes, double share) {
    ASSERT_EQ(r.exit_code, 0) << freqtest::listing(r);
    const std::vector<double> want = dense_frequencies(t);
    ASSERT_FALSE(want.empty());
    const double zero = 1e-6 * want.back();
    const std::size_t count = std::min(want.size(), static_cast<std::size_t>(r.rigid + modes));
    ASSERT_EQ(r.frequencies.size(), count) << freqtest::listing(r);
    for (std::size_t j = 0; j < count; ++j) {
        if (want[j] <= zero)
            EXPECT_LE(r.frequencies[j], 1e-9 * want.back()) << "mode " << j + 1 << ": " << freqtest::listing(r);
        else
            EXPECT_NEAR(r.frequencies[j], want[j], share * want[j]) << "mode " << j + 1;
    }
    expect_free_rotations_still(t, r);
    const bool short_of_modes = want.size() < static_cast<std::size_t>(r.rigid + modes);
    EXPECT_EQ(r.report.find("no further mode with mass exists") != std::string::npos, short_of_modes)
        << freqtest::listing(r);
}

// Every zero-energy motion with mass is a mode stored at 0 Hz, the elastic
// modes after them those of the dense model, as built and turned; a run
// that asks for more modes than the model has freedoms with mass keeps them
// all and says so.
TEST_P(MechanismsWithMass, ZeroModesThenTheDenseModesInEveryTurning) {
    const MechanismCase& c = GetParam();
    in_every_turning(
        c.build(), 173, true,
        [&](const Turned& t, ModelBuilder& b, const TempDir& dir) {
            expect_zero_then_dense_modes(t, freqtest::run_outcome(b, dir), c.modes, 1e-6);
        },
        c.modes);
}

INSTANTIATE_TEST_SUITE_P(Beams, MechanismsWithMass, ::testing::ValuesIn(kMechanisms), mechanism_name);

// A random family (fixed seeds): chains and frames of three to six nodes in
// space, each member end released at random in torsion, in bending or in
// every rotation (codes that no choice of the section's axes changes), node
// 1 clamped or pinned and another node pinned or not, point masses turning
// with rotary inertias or not, as built and turned.
Frame random_frame(unsigned seed) {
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

TEST(MechanismsWithMassRandom, ZeroModesThenTheDenseModesInEveryTurning) {
    constexpr int kModes = 8;
    for (unsigned seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        in_every_turning(
            random_frame(seed), seed, true,
            [&](const Turned& t, ModelBuilder& b, const TempDir& dir) {
                expect_zero_then_dense_modes(t, freqtest::run_outcome(b, dir), kModes, 1e-5);
            },
            kModes);
    }
}

}  // namespace
