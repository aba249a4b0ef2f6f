// Tests of the fixed-size kernels against hand-worked values: Cholesky and
// LDL-transpose of known tensors, cubic roots and principal values (including
// the single-root case of a nearly isotropic tensor), rotations and products.
#include "solver/frame/kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>

namespace {

using namespace frame;

void expect_near_n(const double* got, std::initializer_list<double> want, double tol = 1e-12) {
    int i = 0;
    for (double w : want) {
        EXPECT_NEAR(got[i], w, tol) << "entry " << i;
        ++i;
    }
}

TEST(Vec3Kernels, NormalizeZeroAndNonZero) {
    double z[3] = {0, 0, 0};
    EXPECT_EQ(vec3_normalize(z), nullptr);
    expect_near_n(z, {0, 0, 0}, 0);
    double a[3] = {3, 0, 4};
    EXPECT_EQ(vec3_normalize(a), a);
    expect_near_n(a, {0.6, 0, 0.8});
}

TEST(Vec3Kernels, CrossDotNestingAndMixedPrecision) {
    double x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
    expect_near_n(vec3_cross(x, y), {0, 0, 1}, 0);
    double a[3] = {1, 2, 3}, b[3] = {4, 5, 6};
    EXPECT_EQ(vec3_dot(a, b), 32.0);
    expect_near_n(vec3_cross(a, b), {-3, 6, -3}, 0);
    // Two results of one kernel can be held at once (no shared result area).
    Vec3 s1 = vec3_add(a, b);
    Vec3 s2 = vec3_sub(b, a);
    expect_near_n(vec3_add(s1, s2), {8, 10, 12}, 0);
    // Float operands are widened before the arithmetic.
    float f[3] = {0.1f, 0.2f, 0.3f}, g[3] = {0.2f, 0.2f, 0.2f};
    EXPECT_EQ(vec3f_add_f(f, g)[0], double(0.1f) + double(0.2f));
    EXPECT_EQ(vec3f_dot_f(f, g), double(0.1f) * 0.2f + double(0.2f) * 0.2f + double(0.3f) * 0.2f);
    // A float destination receives the double result rounded once.
    float h[3] = {1.0f, 1.0f, 1.0f};
    double third[3] = {1.0 / 3, 1.0 / 3, 1.0 / 3};
    vec3f_add_inplace(h, third);
    EXPECT_EQ(h[0], float(1.0 + 1.0 / 3));
    EXPECT_EQ(vec3_length(vec3_add(a, b)), std::sqrt(25.0 + 49 + 81));
}

TEST(Vec3Kernels, Masks) {
    double v[3] = {1, 2, 3};
    struct Case {
        int mask;
        double x, y, z;
    };
    for (Case c : {Case{0, 0, 0, 0}, Case{1, 1, 0, 0}, Case{2, 0, 2, 0}, Case{5, 1, 0, 3}, Case{7, 1, 2, 3}}) {
        expect_near_n(vec3_mask(c.mask, v), {c.x, c.y, c.z}, 0);
    }
    double a[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    expect_near_n(mat3_mask_rows(2, a), {0, 0, 0, 4, 5, 6, 0, 0, 0}, 0);
}

TEST(Mat3Kernels, ProductsTransposeAndGram) {
    double a[9] = {1, 2, 0, 0, 1, 3, 4, 0, 1};
    double b[9] = {2, 0, 1, 1, 1, 0, 0, 3, 1};
    // A B worked by hand.
    expect_near_n(mat3_mul(a, b), {4, 2, 1, 1, 10, 3, 8, 3, 5}, 0);
    // A-transpose B.
    expect_near_n(mat3_tmul(a, b), {2, 12, 5, 5, 1, 2, 3, 6, 1}, 0);
    expect_near_n(mat3_transpose(a), {1, 0, 4, 2, 1, 0, 0, 3, 1}, 0);
    double v[3] = {1, 1, 1};
    expect_near_n(mat3_mul_vec3(a, v), {3, 4, 5}, 0);
    expect_near_n(mat3_tmul_vec3(a, v), {5, 3, 4}, 0);
    // A-transpose A packed: columns (1,0,4), (2,1,0), (0,3,1).
    expect_near_n(mat3_gram(a), {17, 2, 4, 5, 3, 10}, 0);
    double s[6] = {1, 2, 3, 4, 5, 6};
    expect_near_n(sym3_to_mat3(s), {1, 2, 3, 2, 4, 5, 3, 5, 6}, 0);
    expect_near_n(sym3_pack(sym3_to_mat3(s)), {1, 2, 3, 4, 5, 6}, 0);
    expect_near_n(sym3_mul_vec3(s, v), {6, 11, 14}, 0);
}

TEST(Mat3Kernels, RotationsAboutZ) {
    // Frame of axes turned 90 degrees about z: local x = global y, local y = -global x.
    double r[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
    double a[9] = {1, 0, 0, 0, 2, 0, 0, 0, 3};
    expect_near_n(mat3_rotate(a, r), {2, 0, 0, 0, 1, 0, 0, 0, 3}, 0);
    double s[6] = {1, 5, 0, 2, 0, 3};
    // R-transpose S R with the shear: xx <- yy, yy <- xx, xy <- -xy.
    expect_near_n(sym3_rotate(s, r), {2, -5, 0, 1, 0, 3}, 0);
    // A tensor turned by 45 degrees about z: diag(1, -1, 0) becomes pure shear.
    double c = std::sqrt(0.5);
    double r45[9] = {c, c, 0, -c, c, 0, 0, 0, 1};
    double d[6] = {1, 0, 0, -1, 0, 0};
    expect_near_n(sym3_rotate(d, r45), {0, 1, 0, 0, 0, 0}, 1e-15);

    double v6[6] = {1, 0, 0, 0, 1, 0};
    expect_near_n(vec6_rotate(r, v6), {0, 1, 0, -1, 0, 0}, 0);

    // mat6_rotate turns each 3x3 block of K as R-transpose K_ab R.
    double k[36] = {};
    for (int i = 0; i < 6; ++i) k[6 * i + i] = i + 1;  // diag(1..6)
    k[6 * 0 + 4] = k[6 * 4 + 0] = 7;                   // coupling x of end 0 with y of end 1
    Mat6 t = mat6_rotate(k, r);
    // Diagonal blocks diag(1,2,3) -> diag(2,1,3) and diag(4,5,6) -> diag(5,4,6).
    const double diag[6] = {2, 1, 3, 5, 4, 6};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(mat6_get(t, i, i), diag[i]);
    // Block (0,1) holds e_x e_y^T * 7; R-transpose (e_x e_y^T) R = (R^T e_x)(R^T e_y)^T = e_y (-e_x)^T.
    EXPECT_EQ(mat6_get(t, 1, 3), -7.0);
    EXPECT_EQ(mat6_get(t, 3, 1), -7.0);
    EXPECT_EQ(mat6_get(t, 0, 4), 0.0);
    Mat6 tt = mat6_transpose(t);
    for (int i = 0; i < 36; ++i) EXPECT_EQ(tt[i], t[i]);
}

TEST(Sym3Kernels, CholeskyOfKnownTensors) {
    const double s1[6] = {4, 2, 0, 5, 0, 9};
    expect_near_n(*sym3_cholesky(s1), {2, 1, 0, 2, 0, 3});
    // S = U-transpose U with U = [[2,1,1],[0,3,2],[0,0,4]].
    const double s2[6] = {4, 2, 2, 10, 7, 21};
    expect_near_n(*sym3_cholesky(s2), {2, 1, 1, 3, 2, 4});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double s[6];
        const char* why;
    };
    for (const Case& c : {Case{{0, 0, 0, 1, 0, 1}, "first pivot 0"}, Case{{1, 2, 0, 1, 0, 1}, "second pivot -3"},
                          Case{{1, 0, 1, 1, 0, 1}, "third pivot 0"}, Case{{nan, 0, 0, 1, 0, 1}, "NaN pivot"},
                          Case{{-4, 0, 0, 1, 0, 1}, "negative pivot"}}) {
        EXPECT_FALSE(sym3_cholesky(c.s).has_value()) << c.why;
    }
}

TEST(Sym3Kernels, CholeskySolvesAndForwardMatrix) {
    double s[6] = {4, 2, 2, 10, 7, 21};
    Sym3 u = *sym3_cholesky(s);
    double b[3] = {8, 19, 30};  // S (1, 1, 1)
    expect_near_n(sym3_chol_back(u, sym3_chol_forward(u, b)), {1, 1, 1});
    float uf[6];
    sym3f_from_f64(uf, u);
    expect_near_n(sym3f_chol_back(uf, sym3f_chol_forward(uf, b)), {1, 1, 1});
    // U-transpose Y = U-transpose gives Y = I.
    double ut[9] = {2, 0, 0, 1, 3, 0, 1, 2, 4};
    expect_near_n(sym3_chol_forward_mat3(u, ut), {1, 0, 0, 0, 1, 0, 0, 0, 1});
}

TEST(Sym3Kernels, LdltFactorAndSolve) {
    float s1[6] = {4, 2, 0, 5, 0, 9};
    expect_near_n(*sym3f_ldlt(s1), {4, 0.5, 0, 4, 0, 9});
    float s0[6] = {0, 2, 0, 5, 0, 9};
    EXPECT_FALSE(sym3f_ldlt(s0).has_value());
    float s2[6] = {1, 2, 0, 1, 0, 1};
    EXPECT_FALSE(sym3f_ldlt(s2).has_value());
    // d1 = 4, l21 = l31 = 1/2, d2 = 9, l32 = 2/3, d3 = 16.
    float s[6] = {4, 2, 2, 10, 7, 21};
    Sym3 f = *sym3f_ldlt(s);
    expect_near_n(f, {4, 0.5, 0.5, 9, 2.0 / 3, 16});
    float ff[6];
    sym3f_from_f64(ff, f);
    double b[3] = {8, 19, 30};
    expect_near_n(sym3f_ldlt_solve(ff, b), {1, 1, 1}, 1e-6);
}

TEST(Sym3Kernels, CubicRoots) {
    struct Case {
        double a, b, c;
        int count;
        double r0, r1, r2;
    };
    const Case cases[] = {
        {-6, 11, -6, 3, 3, 2, 1},   // (x-1)(x-2)(x-3)
        {-6, 9, -4, 3, 4, 1, 1},    // (x-4)(x-1)^2: double root below the single one
        {-9, 24, -16, 3, 4, 4, 1},  // (x-4)^2(x-1): double root above the single one
        {0, -7, 6, 3, 2, 1, -3},    // (x-1)(x-2)(x+3)
    };
    for (const Case& c : cases) {
        double out[3] = {-99, -99, -99};
        EXPECT_EQ(cubic_roots(out, c.a, c.b, c.c), c.count);
        expect_near_n(out, {c.r0, c.r1, c.r2}, 1e-9);
    }
    double out[3] = {-99, -99, -99};
    EXPECT_EQ(cubic_roots(out, 0, 0, -8), 1);  // x^3 - 8
    EXPECT_NEAR(out[0], 2.0, 1e-12);
    EXPECT_EQ(out[1], -99);  // untouched with one root
}

TEST(Sym3Kernels, CbrtSigned) {
    EXPECT_NEAR(cbrt_signed(-8), -2.0, 1e-14);
    EXPECT_EQ(cbrt_signed(0), 0.0);
    EXPECT_NEAR(cbrt_signed(27), 3.0, 1e-14);
    EXPECT_NEAR(cbrt_signed(1e-9), 1e-3, 1e-16);
}

TEST(Sym3Kernels, PrincipalValues) {
    struct Case {
        double s[6];
        double p0, p1, p2;
    };
    const Case cases[] = {
        {{1, 0, 0, 3, 0, 2}, 3, 2, 1},
        // [[2,1,0],[1,2,0],[0,0,5]]: eigenvalues 5, 3, 1.
        {{2, 1, 0, 2, 0, 5}, 5, 3, 1},
        // Uniaxial stress 10 along (1,1,1)/sqrt 3: 10/3 in every entry.
        {{10.0 / 3, 10.0 / 3, 10.0 / 3, 10.0 / 3, 10.0 / 3, 10.0 / 3}, 10, 0, 0},
        // Pure shear xy = 4: +4, 0, -4.
        {{0, 4, 0, 0, 0, 0}, 4, 0, -4},
        // Exactly isotropic: the double-root branch with all three equal.
        {{7, 0, 0, 7, 0, 7}, 7, 7, 7},
    };
    for (const Case& c : cases) expect_near_n(sym3_principal(c.s), {c.p0, c.p1, c.p2}, 1e-9);
}

TEST(Sym3Kernels, PrincipalValuesOfNearlyIsotropicTensorSetAllThree) {
    // For these isotropic tensors rounding sends the cubic to its one-root branch
    // (checked below); all three principal values must still be set, to the root.
    for (double v : {0.1, 0.3, 1.3, 123.456}) {
        double s[6] = {v, 0, 0, v, 0, v};
        double out[3];
        ASSERT_EQ(cubic_roots(out, -(v + v + v), v * v + v * v + v * v, -v * v * v), 1) << v;
        Vec3 p = sym3_principal(s);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(p[i], v, 1e-4 * v) << v << " entry " << i;
        EXPECT_EQ(p[1], p[0]);
        EXPECT_EQ(p[2], p[0]);
    }
}

TEST(Sym3Kernels, TensorArithmetic) {
    double s[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(sym3_trace(s), 11.0);
    sym3_add_diag(s, 1);
    expect_near_n(s, {2, 2, 3, 5, 5, 7}, 0);
    double t[6];
    expect_near_n(sym3_isotropic(t, 2), {2, 0, 0, 2, 0, 2}, 0);
    float a[6] = {1, 2, 3, 4, 5, 6}, b[6] = {2, 2, 2, 2, 2, 2};
    expect_near_n(sym3f_absdiff_f(a, b), {1, 0, 1, 2, 3, 4}, 0);
    float z[6] = {1, 1, 1, 1, 1, 1};
    vec3_zero(z);  // clears a float packed tensor as well
    for (float e : z) EXPECT_EQ(e, 0.0f);
}

TEST(Vec6Kernels, ProductsAndAccess) {
    double a[36];
    for (int i = 0; i < 36; ++i) a[i] = i;
    double v[6] = {1, 0, 0, 0, 0, 1};
    expect_near_n(mat6_mul_vec6(a, v), {5, 17, 29, 41, 53, 65}, 0);
    EXPECT_EQ(mat6_get(a, 2, 3), 15.0);
    mat6_set(a, 2, 3, -1);
    EXPECT_EQ(a[15], -1.0);
    double w[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(vec6_dot(w, w), 91.0);
    vec6_sub_inplace(w, v);
    expect_near_n(w, {0, 2, 3, 4, 5, 5}, 0);
}

}  // namespace
