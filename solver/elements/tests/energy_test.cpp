// Element energy measure of the first-order continuum kinds: half the measure
// times the element volume must be the strain energy 0.5 u^T K u of the
// element's own field, with K from the same element's stiffness routine.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "solver/elements/plane.h"
#include "solver/elements/solid.h"
#include "solver/elements/stress_points.h"
#include "solver/elements/tests/continuum_test_support.h"

namespace elements {
namespace {

using namespace elements::testing;

using Stiffness = void (*)(ElementMatrix*, ElementLoadVector*);
using Stress = void (*)(double*, double (*)[6], const double (*)[3], double (*)[3]);

struct Kind {
    const char* name;
    int kind;
    int model_kind;
    Stiffness stiffness;
    Stress stress;
    std::vector<Xyz> corners;
};

std::vector<Kind> kinds() {
    // A parallelepiped (sheared and stretched cube), a right wedge over a
    // scalene triangle, a rectangle away from the axis, and the constant-stress
    // tetrahedron and triangle, which must stay exact too.
    const std::vector<Xyz> hexa = {{0, 0, 0},       {2, 0, 0},       {2.3, 1, 0},     {0.3, 1, 0},
                                   {0.2, 0.1, 0.8}, {2.2, 0.1, 0.8}, {2.5, 1.1, 0.8}, {0.5, 1.1, 0.8}};
    const std::vector<Xyz> wedge = {{0, 0, 0}, {1.5, 0, 0}, {0.4, 1.1, 0}, {0, 0, 2}, {1.5, 0, 2}, {0.4, 1.1, 2}};
    const std::vector<Xyz> quad = {{1, 0, 0}, {3, 0, 0}, {3, 0.5, 0}, {1, 0.5, 0}};
    const std::vector<Xyz> tetra = {{0, 0, 0}, {1.2, 0.1, -0.1}, {0.2, 1.1, 0.1}, {0.1, 0.3, 0.9}};
    const std::vector<Xyz> tri = {{1, 0.2, 0}, {2.1, 0.4, 0}, {1.4, 1.3, 0}};
    using frame::kModelAxisymmetric, frame::kModelPlaneStrain, frame::kModelPlaneStress, frame::kModelSolid;
    return {
        {"hexa", frame::kKindHexa, kModelSolid, elem_hexa_stiffness, elem_hexa_stress, hexa},
        {"wedge", frame::kKindWedge, kModelSolid, elem_wedge_stiffness, elem_wedge_stress, wedge},
        {"quad plane stress", frame::kKindPlaneQuad, kModelPlaneStress, elem_planequad_stiffness, elem_planequad_stress,
         quad},
        {"quad plane strain", frame::kKindPlaneQuad, kModelPlaneStrain, elem_planequad_stiffness, elem_planequad_stress,
         quad},
        {"quad axisymmetric", frame::kKindPlaneQuad, kModelAxisymmetric, elem_planequad_stiffness,
         elem_planequad_stress, quad},
        {"tetra", frame::kKindTetra, kModelSolid, elem_tetra_stiffness, elem_tetra_stress, tetra},
        {"tri plane stress", frame::kKindPlaneTri, kModelPlaneStress, elem_planetri_stiffness, elem_planetri_stress,
         tri},
    };
}

bool is_planar(const Kind& k) { return k.model_kind != frame::kModelSolid; }

using Field = std::function<std::array<double, 3>(const Xyz&)>;

struct FieldCase {
    const char* name;
    bool random;
};

class ElementEnergy : public ::testing::Test {
protected:
    void TearDown() override { reset_state(); }
};

TEST_F(ElementEnergy, HalfMeasureTimesVolumeIsHalfUKU) {
    // Pure bending about the out-of-plane (planar) or y axis (solids): the
    // axial strain varies linearly through the depth, where the mean of the
    // squared nodal stresses would give three times the energy. A random field
    // checks the measure for every strain component at once. The planar kinds
    // get no out-of-plane displacement: their regularising diagonal term is
    // not strain energy.
    const double kappa = 1e-3;
    std::mt19937 gen(12345);
    std::uniform_real_distribution<double> uni(-1e-3, 1e-3);
    for (const Kind& k : kinds())
        for (const FieldCase& fc : {FieldCase{"bending", false}, FieldCase{"random", true}}) {
            const std::string label = std::string(k.name) + " " + fc.name;
            make_model(200000.0, 0.25, 1, k.model_kind, 1.5);
            set_element(k.kind, k.corners);
            auto K = std::make_unique<ElementMatrix>();
            ElementLoadVector f{};
            k.stiffness(K.get(), &f);
            const double V = elem_state().volume;
            const int n = elem_state().element_nodes;
            std::vector<std::array<double, 3>> u(n);
            for (int i = 0; i < n; ++i) {
                const double* x = elem_state().coords[i];
                if (fc.random)
                    u[i] = {uni(gen), uni(gen), is_planar(k) ? 0.0 : uni(gen)};
                else if (is_planar(k))
                    u[i] = {-kappa * x[0] * x[1], kappa * x[0] * x[0] / 2, 0.0};
                else
                    u[i] = {kappa * x[0] * x[2], 0.0, -kappa * x[0] * x[0] / 2};
            }
            const std::vector<double> A = dense(*K, n);
            double uKu = 0;
            for (int r = 0; r < 3 * n; ++r)
                for (int c = 0; c < 3 * n; ++c) uKu += u[r / 3][r % 3] * A[r * 3 * n + c] * u[c / 3][c % 3];
            double strain[6], stress[9][6];
            k.stress(strain, stress, reinterpret_cast<const double(*)[3]>(u.data()), nullptr);
            const double measure = elem_state().strain_energy;
            EXPECT_GT(uKu, 0.0) << label;
            EXPECT_NEAR(0.5 * measure * V, 0.5 * uKu, 1e-12 * uKu) << label;
        }
}

}  // namespace
}  // namespace elements
