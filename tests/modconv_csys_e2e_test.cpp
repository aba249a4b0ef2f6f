// modconv on a deck that builds a quarter ring with a cylindrical system, node
// and element generators, a coupled set and a constraint equation: the command
// file's nodes lie on the circles, the generated elements are written like
// given ones, and the sections come in their order. Refusals are said on
// standard error in a batch run, which still ends with a complete file.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace {

using testsupport::lines_of;
using testsupport::TempDir;

std::ptrdiff_t first_line(const std::vector<std::string>& lines, const std::string& prefix) {
    const auto it =
        std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    return it == lines.end() ? -1 : it - lines.begin();
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(ModconvCoordinateSystems, QuarterRingByGenerators) {
    TempDir dir;
    ASSERT_TRUE(testsupport::write_text(dir.file("ring.inp"),
                                        "/PREP7\n"
                                        "ET,1,42\n"
                                        "LOCAL,11,1,0,0,0\n"
                                        "N,1,1,0\n"
                                        "N,5,1,90\n"
                                        "FILL,1,5\n"
                                        "NGEN,2,10,1,5,1,1\n"
                                        "E,1,2,12,11\n"
                                        "EGEN,4,1,1\n"
                                        "CSYS,0\n"
                                        "CP,1,UX,5,15\n"
                                        "CE,1,0,1,UY,1.0,11,UY,-1.0\n"
                                        "CSYS,12\n"
                                        "FINISH\n"));
    const auto r =
        testsupport::run_program(testsupport::program_path("modconv"), {"ring.inp", "-batch"}, "", dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // CSYS,12 names a system that was never defined: said, and the run goes on.
    EXPECT_NE(r.err.find("Line 13: CSYS,12 refused: coordinate system 12 is not defined"), std::string::npos) << r.err;
    const std::vector<std::string> l = lines_of(testsupport::read_text(dir.file("ring.GEO")));
    // Nodes at 0, 22.5, 45, 67.5 and 90 degrees on radii 1 and 2.
    for (const char* want :
         {"ND,1,1.00000,0.00000,0.00000", "ND,2,0.923880,0.382683,0.00000", "ND,3,0.707107,0.707107,0.00000",
          "ND,5,0.00000,1.00000,0.00000", "ND,13,1.41421,1.41421,0.00000", "ND,15,0.00000,2.00000,0.00000"})
        EXPECT_TRUE(has_line(l, want)) << want;
    // The generated elements: the pattern's nodes moved on by 1, 2 and 3.
    for (const char* want : {"EL,1,SF,,4,1,2,12,11,", "EL,2,SF,,4,2,3,13,12,", "EL,4,SF,,4,4,5,15,14,"})
        EXPECT_TRUE(has_line(l, want)) << want;
    EXPECT_TRUE(has_line(l, "CPDOF,1,UX,2,5,15,"));
    EXPECT_TRUE(has_line(l, "CPEQN,1,1,2,1,UY,1.00000,11,UY,-1.00000,"));
    // Sections in their order: nodes, systems, elements, couplings, equations.
    const std::ptrdiff_t nd = first_line(l, "ND,"), cs = first_line(l, "CSMATRIX,11,1"), el = first_line(l, "EL,"),
                         cp = first_line(l, "CPDOF,"), ce = first_line(l, "CPEQN,");
    EXPECT_GE(nd, 0);
    EXPECT_LT(nd, cs);
    EXPECT_LT(cs, el);
    EXPECT_LT(el, cp);
    EXPECT_LT(cp, ce);
}

}  // namespace
