// End-to-end tests of freqsolve on free models turned rigidly three ways and
// mirrored, each of which some orientation once refused: blocks of
// 15-node wedges or 10-node tetrahedra (first or second order) carrying a
// chain of beams some 1e-7 to 1e-8 as stiff, and blocks of wedges,
// tetrahedra or 20-node bricks carrying one-node masses with rotary
// inertia, one of them at the far end of a beam; in SI units or in mm, t, s. Every orientation is solved, with the
// six rigid-body modes and the wanted elastic ones, to 1e-4 of the dense
// solution of the same lumped model (for the soft beams, the block rigid
// against them: the beams' modes then hold to some 1e-7, where the dense
// solution of the whole model, its lowest eigenvalues some 1e-13 of its
// highest, does not), and to 1e-4 of the run as built.
// The springs that hold a free model's factor went, ranked by motion along
// the global axes, to a soft beam's far end, where they held the block's
// rigid motions below the rounding of its stiffness: the factor broke down
// in some orientations ("Improper mesh, properties, or boundary
// conditions"); and a check search after the wanted modes took a vector
// whose quotient its updated products had lost, which the element energies
// refused ("some modes lie beyond the precision the run can resolve").
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "freqsolve_block_beams.h"
#include "freqsolve_dense_eigen.h"
#include "freqsolve_order2_models.h"
#include "testsupport/model_builder.h"

namespace {

using freqtest::Beam;
using freqtest::dense_frequencies;
using freqtest::Matrix;
using freqtest::Order2Kind;
using freqtest::Order2Model;
using freqtest::PointMass;
using freqtest::single;
using freqtest::Turn;
using freqtest::Vec3;
using freqtest::write_model;
using testsupport::ModelBuilder;
using Model = freqtest::BlockWithBeams;

struct ContrastCase {
    const char* name;
    Order2Kind kind;
    int order;
    std::array<int, 3> cells;
    Vec3 sides;
    double young, poisson, density;  // the block's, SI
    bool mm;                         // written in mm, t, s
    std::vector<Vec3> nodes;         // after the block's, SI
    std::vector<Beam> beams;
    std::vector<PointMass> masses;
    int modes;
    std::vector<Turn> turns;  // as built, three turns, a mirrored turn
};

void PrintTo(const ContrastCase& c, std::ostream* os) { *os << c.name; }

Model model_of(const ContrastCase& c) {
    Model m;
    m.block = freqtest::order2_block(c.kind, c.cells[0], c.cells[1], c.cells[2], c.sides[0], c.sides[1], c.sides[2]);
    m.block.young = c.young;
    m.block.poisson = c.poisson;
    m.block.density = c.density;
    m.block.rigid_modes = 6;
    m.block.order = c.order;
    m.nodes = c.nodes;
    m.beams = c.beams;
    m.masses = c.masses;
    if (c.mm) {
        for (Vec3& p : m.block.nodes) p = single({p[0] * 1e3, p[1] * 1e3, p[2] * 1e3});
        for (Vec3& p : m.nodes) p = single({p[0] * 1e3, p[1] * 1e3, p[2] * 1e3});
        m.block.young *= 1e-6;
        m.block.density *= 1e-12;
        for (Beam& e : m.beams) e.young *= 1e-6, e.area *= 1e6, e.i1 *= 1e12, e.i2 *= 1e12, e.torsion *= 1e12;
        for (PointMass& pm : m.masses) pm.mass *= 1e-3, pm.inertia *= 1e3;
    } else {
        for (Vec3& p : m.nodes) p = single(p);
    }
    m.beam_density = m.block.density;
    return m;
}

class FreqsolveTurnedContrast : public ::testing::TestWithParam<ContrastCase> {};

TEST_P(FreqsolveTurnedContrast, SolvedAlikeInEveryOrientation) {
    const ContrastCase& c = GetParam();
    const Model m = model_of(c);
    constexpr std::size_t kRigid = 6;
    // Against the beams some 1e-7 as stiff or less, the block is rigid; a
    // block with a stiff beam is solved whole.
    bool soft = false;
    for (const Beam& e : m.beams) soft = soft || e.young < 1e-6 * m.block.young;
    const std::vector<double> all = dense_frequencies(m, soft);
    ASSERT_GT(all.size(), kRigid);
    std::vector<double> want(all.begin() + kRigid,
                             all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), kRigid + c.modes)));
    std::vector<freqtest::ModesRun> runs;
    for (const Turn& t : c.turns)
        runs.push_back(freqtest::run_modes([&](ModelBuilder& b) { write_model(m, t, c.modes, b); }));
    for (std::size_t t = 0; t < runs.size(); ++t) {
        const freqtest::ModesRun& r = runs[t];
        ASSERT_EQ(r.exit_code, 0) << "orientation " << t << "\n" << r.err;
        EXPECT_EQ(r.rigid, static_cast<int>(kRigid)) << "orientation " << t;
        ASSERT_EQ(r.frequencies.size(), kRigid + static_cast<std::size_t>(c.modes)) << "orientation " << t;
        for (std::size_t k = 0; k < want.size(); ++k)
            EXPECT_NEAR(r.frequencies[kRigid + k], want[k], 1e-4 * want[k])
                << "orientation " << t << " mode " << kRigid + k + 1;
        for (std::size_t k = 0; k < r.frequencies.size(); ++k)
            EXPECT_NEAR(r.frequencies[k], runs[0].frequencies[k], 1e-4 * runs[0].frequencies[k])
                << "orientation " << t << " mode " << k + 1;
    }
}

// Each case was refused in some orientations: the soft beams' with the
// factor not positive definite (or their modes "beyond the precision"), the
// rotary inertias' with a check search's mode the element energies refused.
const ContrastCase kCases[] = {
    // Three beams 5e-8 as stiff as the block, in mm: the factor not positive
    // definite turned (orientation 2) and mirrored.
    {"SoftBeamChainOnWedgesOrder1InMm",
     Order2Kind::wedge15,
     1,
     {1, 2, 2},
     {0.343514509, 0.424494279, 0.546580762},
     7e+10,
     0.236960311,
     2700,
     true,
     {
         {0.419576176, 0.403809637, 0.318537964},
         {0.428299144, 0.37735591, 0.405052002},
         {0.432640196, 0.3907166, 0.494847443},
     },
     {
         {24, 58, 0, 3714.22243, 8.94121414e-06, 6.36185103e-12, 6.36185103e-12, 1.27237021e-11},
         {58, 59, 0, 3714.22243, 8.94121414e-06, 6.36185103e-12, 6.36185103e-12, 1.27237021e-11},
         {59, 60, 0, 3714.22243, 8.94121414e-06, 6.36185103e-12, 6.36185103e-12, 1.27237021e-11},
     },
     {},
     5,
     {
         {
             Vec3{1, 0, 0},
             Vec3{0, 1, 0},
             Vec3{0, 0, 1},
         },
         {
             Vec3{-0.3753455766412821, 0.35128041264837984, -0.857739919664118},
             Vec3{-0.876782523420509, -0.43469442337892694, 0.20565302066254015},
             Vec3{-0.30061288182675788, 0.8292423228302126, 0.47115715563595684},
         },
         {
             Vec3{-0.029974555751321574, 0.86743989402887212, 0.49663825492473879},
             Vec3{0.63397924685824281, -0.36763275425680297, 0.68037965324560667},
             Vec3{0.77276894383804384, 0.33525242466645333, -0.5389192622227359},
         },
         {
             Vec3{-0.87726317719533653, -0.15654980470101271, -0.45376367922655275},
             Vec3{-0.20521403750866934, -0.73225853969671806, 0.64937248929302505},
             Vec3{-0.43393146549487921, 0.66278924982931353, 0.61025723556887235},
         },
         {
             Vec3{0.44972553318661568, -0.12575102968826474, -0.88427010767771352},
             Vec3{-0.35752893735640562, 0.88191321348732221, -0.30724931705255959},
             Vec3{-0.81848641024320812, -0.45433001486673324, -0.35165925814398835},
         },
     }},
    // A beam 1.4e-8 as stiff, second order: the factor not positive definite in
    // every orientation but as built.
    {"SoftBeamOnWedgesOrder2",
     Order2Kind::wedge15,
     2,
     {1, 2, 1},
     {0.102460454, 0.10652926, 0.250485494},
     7e+10,
     0.109968151,
     2700,
     false,
     {
         {0.307980212, -0.0488500764, 0.633190155},
         {0.385242465, -0.00692538236, 0.214169174},
     },
     {
         {5, 38, 37, 971.516658, 6.92725712e-06, 3.81867869e-12, 7.63735739e-12, 7.63735739e-12},
     },
     {},
     3,
     {
         {
             Vec3{1, 0, 0},
             Vec3{0, 1, 0},
             Vec3{0, 0, 1},
         },
         {
             Vec3{0.21473267280254016, 0.94603061507450947, -0.24272608960064934},
             Vec3{0.062161254992731507, 0.23478148372521712, 0.97005857208599222},
             Vec3{0.97469269906407208, -0.22339142830809527, -0.0083911947697152822},
         },
         {
             Vec3{0.016603939654662558, 0.57866882569023947, 0.81539358555376396},
             Vec3{0.99958427922426907, -0.028831534413642057, 0.00010654132132031924},
             Vec3{0.023570700363852393, 0.8150528404941817, -0.57890697809468739},
         },
         {
             Vec3{0.63810828246648565, -0.5775017930479136, 0.5092244091499506},
             Vec3{-0.60342365081873783, 0.035687572015841051, 0.79662180163249341},
             Vec3{-0.47822350159758731, -0.81560902167034566, -0.32570570503091179},
         },
         {
             Vec3{-0.89642882653686007, 0.41667371955319016, -0.15099129242263404},
             Vec3{-0.21590693252201337, -0.1130543311047707, 0.9698468511612478},
             Vec3{-0.38703947530282062, -0.90199874149145154, -0.19130790601842618},
         },
     }},
    // Two rotary masses, one at the end of a beam a quarter as stiff as the
    // block, in mm: "beyond the precision" turned (orientation 3).
    {"RotaryMassesAndStiffBeamOnTetrahedraOrder2InMm",
     Order2Kind::tetra10,
     2,
     {2, 1, 1},
     {0.277330489, 0.469346064, 0.842062134},
     7e+10,
     0.0938558493,
     2700,
     true,
     {
         {-0.0860255905, 0.612804907, -0.663061768},
     },
     {
         {11, 46, 0, 1.7179608e+10, 0.00132219641, 1.3911772e-07, 1.3911772e-07, 2.78235439e-07},
     },
     {
         {29, 383.274562, 29.6942558},
         {46, 5.33826671, 0.0066991451},
     },
     3,
     {
         {
             Vec3{1, 0, 0},
             Vec3{0, 1, 0},
             Vec3{0, 0, 1},
         },
         {
             Vec3{0.52189419825138428, -0.04046691314172246, 0.8520498076828168},
             Vec3{-0.59877750964074083, -0.72879585254770074, 0.33214770698847612},
             Vec3{0.60752937359437797, -0.68353422317397561, -0.40458500462816516},
         },
         {
             Vec3{0.93724922539595379, -0.30764051883437077, -0.16407681331011945},
             Vec3{0.20382587689878645, 0.86525462787262997, -0.45802777301320646},
             Vec3{0.28287612377350863, 0.39584307511476796, 0.87366432826489993},
         },
         {
             Vec3{-0.52411331172698628, 0.80564444412374492, 0.27612002122829216},
             Vec3{0.73571803177453088, 0.59162164039229337, -0.32970109545062504},
             Vec3{-0.42898043567554567, 0.030345745534978485, -0.90280392197616477},
         },
         {
             Vec3{-0.22720534648927393, 0.47576307496053127, -0.84972185274405443},
             Vec3{0.84238549001484819, 0.53381945967000333, 0.073644216949259378},
             Vec3{-0.48863525941046526, 0.69906099947123745, 0.52206254632863835},
         },
     }},
    // A block 2 cm across with three rotary masses, one at the end of a beam
    // 1/200 as stiff as the block:
    // "beyond the precision" as built and turned once.
    {"RotaryMassesAndStiffBeamOnSmallWedgesOrder2",
     Order2Kind::wedge15,
     2,
     {1, 1, 2},
     {0.0173865367, 0.00992911931, 0.0197445924},
     2e+11,
     0.274413565,
     7800,
     false,
     {
         {0.0214261838, -0.00174951481, 0.00828149728},
     },
     {
         {5, 36, 0, 1.07769739e+09, 6.19495561e-08, 3.05398501e-16, 3.05398501e-16, 6.10797002e-16},
     },
     {
         {5, 0.0379400105, 3.8887455e-06},
         {32, 0.00816426062, 1.7078498e-06},
         {36, 0.000756284436, 1.7823538e-11},
     },
     5,
     {
         {
             Vec3{1, 0, 0},
             Vec3{0, 1, 0},
             Vec3{0, 0, 1},
         },
         {
             Vec3{-0.38618813568563182, 0.13247176070688901, 0.91285812505058694},
             Vec3{0.50426761016628219, 0.85898208441199397, 0.088678949003766688},
             Vec3{-0.77238131851621228, 0.49457154313045848, -0.39852990795260856},
         },
         {
             Vec3{-0.10363756850074646, 0.22586589338529689, 0.96862988421817486},
             Vec3{0.50850333532029346, 0.8490072640654186, -0.14356539810236252},
             Vec3{-0.85480033479368167, 0.47767275803568104, -0.20284260860873249},
         },
         {
             Vec3{-0.077164756001851131, -0.91675877985261944, 0.39191700651325534},
             Vec3{0.79919713689147531, -0.2918942962097959, -0.52543473069892921},
             Vec3{0.59609524139657677, 0.27267390671518998, 0.75519494422369693},
         },
         {
             Vec3{0.91886859682307098, 0.21283087271510245, -0.332240156199892},
             Vec3{-0.37868090161197543, 0.71219813168015944, -0.59107917911700436},
             Vec3{-0.11082092097948906, -0.668937097828053, -0.73501148468757949},
         },
     }},
    // A beam 5.6e-8 as stiff as a block of rubber: the factor not positive
    // definite, or "beyond the precision", turned.
    {"SoftBeamOnRubberWedgesOrder1",
     Order2Kind::wedge15,
     1,
     {2, 2, 2},
     {0.390089873, 0.394528203, 0.138709683},
     1321687.16,
     0.2878285,
     1008.88647,
     false,
     {
         {0.498810127, 0.459877575, 0.0556331612},
     },
     {
         {52, 94, 0, 0.0735638785, 1.78090099e-06, 2.52388785e-13, 2.52388785e-13, 5.04777569e-13},
     },
     {},
     6,
     {
         {
             Vec3{1, 0, 0},
             Vec3{0, 1, 0},
             Vec3{0, 0, 1},
         },
         {
             Vec3{0.76353556133571643, 0.23927941881665937, -0.59979897157840645},
             Vec3{-0.4508260187977996, 0.86252232107881377, -0.22980675885565635},
             Vec3{0.46235197344737089, 0.44587061505730274, 0.766439852354863},
         },
         {
             Vec3{-0.092444451395704785, 0.97361278788436179, 0.20864362600901104},
             Vec3{0.91348699122281041, -0.00045556547977732009, 0.40686768036646859},
             Vec3{0.39622662741522613, 0.22820589766290988, -0.88934050171968515},
         },
         {
             Vec3{-0.80060042611634019, -0.35466304403810478, -0.48296281730166452},
             Vec3{-0.51512433400637436, -0.0043444639851195621, 0.85710445463033946},
             Vec3{-0.30608148950373465, 0.93498409121562487, -0.17921738463906878},
         },
         {
             Vec3{-0.94262230259756097, -0.14199312729467312, 0.30216079568129123},
             Vec3{-0.3331858564728894, 0.45762243956162607, -0.82435968354601918},
             Vec3{0.021222150977208087, 0.87773552657434606, 0.4786752194308328},
         },
     }},
    // Three rotary masses on a block of bricks 7 cm across, one at the end of a
    // beam 1/300 as stiff: "beyond the precision" in two turned orientations.
    {"RotaryMassesAndBeamOnBricksOrder2",
     Order2Kind::hexa20,
     2,
     {2, 1, 2},
     {0.0761532212, 0.0578857279, 0.0718936402},
     7e+10,
     0.0687913693,
     2700,
     false,
     {
         {0.0522755654, -0.00340980932, 0.00493905181},
     },
     {
         {2, 52, 0, 239880345, 6.71886247e-07, 3.59237782e-14, 3.59237782e-14, 7.18475564e-14},
     },
     {
         {7, 0.0147140968, 4.56817549e-08},
         {45, 0.220958243, 0.00117925304},
         {52, 0.19691915, 1.34113576e-07},
     },
     4,
     {
         {
             Vec3{1, 0, 0},
             Vec3{0, 1, 0},
             Vec3{0, 0, 1},
         },
         {
             Vec3{-0.62998586437825987, -0.10801757893253774, 0.76905787384639002},
             Vec3{-0.071325050354291236, 0.99414211618749138, 0.081204618182799115},
             Vec3{-0.77332434843055009, -0.0036953300000606842, -0.63399983963772111},
         },
         {
             Vec3{0.47275960785911242, 0.82883052913050548, 0.2992295225377074},
             Vec3{-0.75781258451977129, 0.20911804946264301, 0.61805317581289387},
             Vec3{0.44968704664506698, -0.51895047487230006, 0.72696077246949964},
         },
         {
             Vec3{-0.20110462252798111, 0.85684801299797686, 0.47472983203006819},
             Vec3{0.73043184636440162, 0.45408935064479539, -0.5101687754534564},
             Vec3{-0.65270686269915168, 0.24416048872085513, -0.71718854364317863},
         },
         {
             Vec3{0.38813061885376277, 0.92113399165402887, 0.02944133366052698},
             Vec3{0.32615838366069222, -0.10741212899002162, -0.93919292124338094},
             Vec3{0.86196016814934073, -0.37413206754479922, 0.34212550995009694},
         },
     }},
    // Two rotary masses, one at the end of a beam 1/240 as stiff as the block:
    // "beyond the precision" in three turned orientations.
    {"RotaryMassesAndBeamOnWedgesOrder2",
     Order2Kind::wedge15,
     2,
     {1, 1, 1},
     {0.120236694, 0.060666945, 0.122977953},
     210550562,
     0.341997084,
     1205.06607,
     false,
     {
         {0.0789338261, 0.0174238043, -0.0163991693},
     },
     {
         {16, 23, 0, 883571.283, 2.36640449e-05, 4.4562389e-11, 4.4562389e-11, 8.9124778e-11},
     },
     {
         {16, 0.569977591, 0.00113925316},
         {23, 0.143397744, 9.24147689e-05},
     },
     7,
     {
         {
             Vec3{1, 0, 0},
             Vec3{0, 1, 0},
             Vec3{0, 0, 1},
         },
         {
             Vec3{-0.65224217787197913, 0.59722757024511763, 0.46679692666504463},
             Vec3{0.28295820071249256, 0.76313539216839443, -0.58099830453241397},
             Vec3{-0.70321746142595654, -0.24686758102088657, -0.66673952889155275},
         },
         {
             Vec3{-0.056187158821706884, -0.8369684308910621, -0.54435911756422162},
             Vec3{0.086347255082948604, 0.53910412116422979, -0.83780122826562131},
             Vec3{0.99467942309227697, -0.094077586254627921, 0.041979197721234485},
         },
         {
             Vec3{0.89297719670423092, -0.28169453043504389, 0.35105543392637212},
             Vec3{0.44724349187665946, 0.64307713909858544, -0.62163096137720719},
             Vec3{-0.050645682345346554, 0.71210953138668109, 0.70023926637115663},
         },
         {
             Vec3{-0.60586638487751965, -0.032449331563302153, 0.79490437447314388},
             Vec3{0.15664342722881264, -0.984474272502321, 0.079203809801280875},
             Vec3{-0.77999279508304231, -0.17250347144947742, -0.60154284299326699},
         },
     }},
};

INSTANTIATE_TEST_SUITE_P(Freqsolve, FreqsolveTurnedContrast, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ContrastCase>& i) { return std::string(i.param.name); });

}  // namespace
