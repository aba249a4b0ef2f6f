// Results of one solved load case: the stress recovery (the caller's routine,
// since it lives in the element library), the nodal results file ".LCD", and
// the load case's report section with displacements, reactions and energy.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/lcd.h"
#include "solver/frame/model.h"

namespace frame {

// One min/max tracker.
struct MinMaxTracker {
    std::int32_t min_node = 0;
    double min = 3.4028234663852886e38;
    std::int32_t max_node = 0;
    double max = -3.4028234663852886e38;
};

// Process-wide state of the load-case results.
struct ResultsState {
    std::vector<double> reactions;     // 3 per system row, for one case
    double total_strain_energy = 0.0;  // of the last solved case
    MinMaxTracker tracker[7];          // x, y, z, rx, ry, rz, magnitude
    // The open ".LCD" of the current case.
    formats::LcdHeader lcd;
    std::int32_t lcd_first = 0;  // first record of the case's block
    bool lcd_new_slot = false;
    bool lcd_appends = false;  // the block goes at the next free record
    bool lcd_begun = false;    // lcd_begin_case ran for the current case
    void reset() { *this = ResultsState{}; }  // as at start-up (for test fixtures)
};
extern ResultsState results;

// Stress recovery of the current case with the solution; fills `reactions`
// and `total_strain_energy`.
using StressRecovery = void (*)(const double* solution);
void report_load_case(const double* solution, StressRecovery stress_recover);
// Values of node index i from a solution (3 doubles per system row): the
// corner's translations and rotations, or a midside node's value from its
// amplitude and its edge ends; F from `reactions` (null: zero). count is 3, or
// 6 with rotations. False for a node that is neither corner nor midside.
bool node_result_values(const double* x, const double* reactions, std::int32_t i, const MidsideEdgeTable& edges,
                        double* D, double* F, int& count);
// Ends the run with "Improper mesh, properties, or boundary conditions" unless
// every node's values of `x` (and of `reactions`, when not null) are finite
// as the nodal result files hold them: displacements as doubles, reactions as
// floats. Called before a result file is opened, so that none is changed.
void check_nodal_results_finite(const double* x, const double* reactions, const MidsideEdgeTable& edges);
// Opens (or reuses, or creates) the file for the current case, then
// lcd_begin_case(nullptr), unless both already happened for the case.
void lcd_open_case();
// Opens the file for the current case when it is not open: an older file
// when it is usable (its bytes after what its header counts cut off), else a
// new one. Nothing is committed.
void lcd_open_file();
// True when the open file names load case `c` (0-based).
bool lcd_names_case(int c);
// Un-names, in one commit with what is staged for other result files, the
// current case when its block is written again and every case that
// `other_named` (null: none) does not name, and positions the file at the
// case's block.
void lcd_begin_case(const bool* other_named);
void lcd_create();
void lcd_write_node(std::int32_t node, const double* displacement, const double* force);
void lcd_close_case();
void vec3_clear_small(double* v, double tolerance);
// Largest length of the translation 3-vectors (rows below `corners`) and of
// the rotation 3-vectors (rows corners .. rows - 1) of a solution.
struct LargestMotion {
    double translation = 0.0;
    double rotation = 0.0;
};
LargestMotion largest_motion(const double* x, std::int32_t corners, std::int32_t rows);
void report_minmax_reset();
void report_minmax_add(std::int32_t node, const double* values, int count);

}  // namespace frame
