// One freqsolve run of a built model read back whatever its ending (exit
// code, standard error, report, the mode file's rigid count and
// frequencies), a one-line listing of it for failure messages, and a point
// turned rigidly: shared by the end-to-end tests that run one model in
// several orientations.
#pragma once

#include <array>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "freqsolve_order2_models.h"
#include "testsupport/model_builder.h"
#include "testsupport/results.h"
#include "testsupport/run.h"
#include "testsupport/temp_dir.h"

namespace freqtest {

// A rigid turning: the angles about z, then y, then x (none: as built).
using Turn = std::array<double, 3>;

inline Vec3 turned_point(const Turn& t, const Vec3& p) {
    const auto R = order2_turned_axes(t[0], t[1], t[2]);
    Vec3 q{0, 0, 0};
    for (std::size_t i = 0; i < 3; ++i)
        for (std::size_t j = 0; j < 3; ++j) q[i] += R[j][i] * p[j];
    return q;
}

struct RunOutcome {
    int exit_code = -1;
    std::string err, report;
    int rigid = 0;
    std::vector<double> frequencies;
    // The stored shapes, mode by mode: each node's record by node number.
    std::vector<std::map<std::int32_t, formats::LcmNodeRecord>> shapes;
};

// The frequencies of a run and its last message, for failure messages.
inline std::string listing(const RunOutcome& r) {
    std::string s;
    for (double f : r.frequencies) s += std::to_string(f) + " ";
    std::string e = r.err;
    while (!e.empty() && e.back() == '\n') e.pop_back();
    const std::size_t at = e.rfind('\n');
    return s + "| " + (at == std::string::npos ? e : e.substr(at + 1));
}

// Writes the model of `b` into `dir` and runs freqsolve on it; the mode file
// and the report are read whatever the run's ending.
inline RunOutcome run_outcome(testsupport::ModelBuilder& b, const testsupport::TempDir& dir) {
    RunOutcome r;
    if (!b.write()) return r;
    const testsupport::RunResult run =
        testsupport::run_program(testsupport::program_path("freqsolve"), {"m"}, "", dir.path());
    r.exit_code = run.exit_code;
    r.err = run.err;
    const testsupport::LcmFile lcm = testsupport::read_lcm(dir.file("m.LCM"));
    r.rigid = lcm.header.rigid_modes;
    for (const auto& slot : lcm.slots) r.frequencies.push_back(slot.frequency);
    r.shapes = lcm.modes;
    std::ifstream f(dir.file("m.OUT"), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    r.report = s.str();
    return r;
}

}  // namespace freqtest
