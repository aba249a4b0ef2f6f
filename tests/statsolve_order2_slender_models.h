// Thin plates and slender bars of second-order solids (20-node bricks,
// 10-node tetrahedra, 15-node wedges), one element through the thickness,
// clamped along one short edge (a bar at one end) and loaded across the free
// end, as static problem databases; and the dense solution of a symmetric
// positive definite system refined with residuals summed in extended
// precision. Shared by the end-to-end tests of statsolve and by the statics
// library's tests, which solve the system the program assembles.
#pragma once

#include <lapack.h>

#include <array>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "freqsolve_order2_models.h"
#include "testsupport/model_builder.h"

namespace slender {

using freqtest::Order2Kind;
using freqtest::Order2Model;
using Vec3 = std::array<double, 3>;

constexpr double kYoung = 2.1e11;
constexpr double kPoisson = 0.3;
constexpr double kLoad = 1000.0;  // N, across the free end (along z)

// Bounds of the end-to-end differences, relative to the largest
// displacement: against a dense solution of a system assembled on its own and
// against the peer. Both assemble the element matrices independently, and a
// thin model's solution moves with the rounding of its matrix's entries (one
// part in 1e16 of them moves a 1000:1 plate's deflection by about 1e-3): the
// bounds grow with the slenderness.
struct Bounds {
    double dense, peer;
};
constexpr Bounds kStocky{1e-6, 1e-4};
constexpr Bounds kSlender{5e-5, 1e-4};
constexpr Bounds kThinnest{2e-3, 2e-3};

struct SlenderCase {
    std::string name;
    Order2Kind kind;
    int nx, ny;
    double lx, ly, lz;  // one element through lz
    Bounds bounds;
};

inline void PrintTo(const SlenderCase& c, std::ostream* os) { *os << c.name; }

inline Order2Model make_model(const SlenderCase& c) {
    Order2Model m = freqtest::order2_block(c.kind, c.nx, c.ny, 1, c.lx, c.ly, c.lz);
    m.young = kYoung;
    m.poisson = kPoisson;
    return m;
}

inline bool clamped(const Vec3& x) { return x[0] == 0.0; }

// The loaded nodes: the corners of the free end, each an equal share.
inline std::vector<int> loaded_corners(const Order2Model& m, double lx) {
    std::vector<int> out;
    for (int n : freqtest::order2_corner_nodes(m))
        if (m.nodes[static_cast<std::size_t>(n - 1)][0] == static_cast<float>(lx)) out.push_back(n);
    return out;
}

// The static model as a problem database: every node at x = 0 held, the
// load on the free end's corners.
inline void write_static_model(const Order2Model& m, const SlenderCase& c, double load,
                               testsupport::ModelBuilder& b) {
    freqtest::order2_write(m, b);
    b.element_order(2);
    for (std::size_t i = 0; i < m.nodes.size(); ++i)
        if (clamped(m.nodes[i])) b.support(static_cast<std::uint32_t>(i + 1), 111);
    const std::vector<int> tip = loaded_corners(m, c.lx);
    for (int n : tip) b.force(static_cast<std::uint32_t>(n), {0, 0, load / static_cast<double>(tip.size())});
}

// Plates 1 x 0.5 m of 4 x 2 cells at L/t = 10, 100, 300 and 1000, and bars of
// square section at 100:1 and 300:1, of each kind. Under the sanitizers,
// whose runs are slower, the thinnest plate and the most slender bar of each.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAllCases = false;
#else
constexpr bool kAllCases = true;
#endif

inline std::vector<SlenderCase> cases() {
    struct Shape {
        const char* name;
        int nx, ny;
        double lx, ly, lz;
        Bounds bounds;
        bool thinnest;  // run under the sanitizers too
    };
    const Shape shapes[] = {
        {"plate L/t 10", 4, 2, 1.0, 0.5, 0.1, kStocky, false},
        {"plate L/t 100", 4, 2, 1.0, 0.5, 0.01, kStocky, false},
        {"plate L/t 300", 4, 2, 1.0, 0.5, 1.0 / 300, kSlender, false},
        {"plate L/t 1000", 4, 2, 1.0, 0.5, 0.001, kThinnest, true},
        {"bar 100 to 1", 10, 1, 1.0, 0.01, 0.01, kStocky, false},
        {"bar 300 to 1", 12, 1, 3.0, 0.01, 0.01, kSlender, true},
    };
    std::vector<SlenderCase> out;
    for (Order2Kind kind : {Order2Kind::hexa20, Order2Kind::tetra10, Order2Kind::wedge15})
        for (const Shape& sh : shapes)
            if (kAllCases || sh.thinnest)
                out.push_back({std::string(freqtest::order2_kind_name(kind)) + " " + sh.name, kind, sh.nx, sh.ny, sh.lx,
                               sh.ly, sh.lz, sh.bounds});
    return out;
}

// x = K^-1 f for the symmetric positive definite K of order n (entry (i, j)
// from `k`): Cholesky in double by LAPACK, then refinement with residuals
// summed in extended precision over the same entries until the correction
// no longer shrinks, since the condition of the thinnest models amplifies
// the factor's rounding far above the tolerances. Empty when K's factor
// breaks down.
inline std::vector<double> refined_dense_solve(int n, const std::function<double(int, int)>& k,
                                               const std::vector<double>& f) {
    const auto size = static_cast<std::size_t>(n);
    std::vector<double> a(size * size);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) a[static_cast<std::size_t>(i) + static_cast<std::size_t>(j) * size] = k(i, j);
    const int one = 1;
    int info = 0;
    LAPACK_dpotrf("L", &n, a.data(), &n, &info);
    if (info != 0) return {};
    std::vector<double> x = f;
    LAPACK_dpotrs("L", &n, &one, a.data(), &n, x.data(), &n, &info);
    double before = 0.0;
    for (int step = 0; step < 10; ++step) {
        std::vector<double> r(size);
        for (int i = 0; i < n; ++i) {
            long double s = f[static_cast<std::size_t>(i)];
            for (int j = 0; j < n; ++j) s -= static_cast<long double>(k(i, j)) * x[static_cast<std::size_t>(j)];
            r[static_cast<std::size_t>(i)] = static_cast<double>(s);
        }
        LAPACK_dpotrs("L", &n, &one, a.data(), &n, r.data(), &n, &info);
        double correction = 0.0;
        for (std::size_t i = 0; i < size; ++i) {
            x[i] += r[i];
            correction = std::max(correction, std::fabs(r[i]));
        }
        if (correction == 0.0 || (step > 0 && correction >= 0.5 * before)) break;
        before = correction;
    }
    return x;
}

}  // namespace slender
