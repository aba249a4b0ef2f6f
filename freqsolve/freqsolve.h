// The frequency solver's own analysis: its run state (requested modes, kept
// frequencies, lumped masses, constraint words, stored modes), the option
// reader, the assembly with lumped masses, the rigid-body modes, the mode-by-
// mode Rayleigh-quotient iteration with deflation, and its results (report
// section, ".LCM", ".DD3"). Everything else is the shared solver frame, element
// library and sparse solver, wired by the program's main.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "formats/dd3.h"
#include "formats/lcm.h"
#include "freqsolve/held_space.h"
#include "solver/elements/rigid_modes.h"
#include "solver/frame/solver_main.h"

namespace freqsolve {

constexpr int kMaxModes = 200;
constexpr double kInvTwoPi = 0.15915494309189535;

// One found mode: its k11 rows (rotations divided by the rotation scale),
// followed in a second-order run by its midside rows, and its eigenvalue.
// Rigid-body modes come first with eigenvalue 0.
struct StoredMode {
    std::vector<double> x;
    double lambda = 0.0;
    // The first record of its block in the mode file while the file names
    // it (-1: not stored there, or given up to a lower mode).
    std::int32_t block = -1;
    // Its quotient was found on the products summed from the strains
    // (`refine_mode`, or a run whose every search forms them).
    bool on_strains = false;
};

// Per-mode record handed from the iteration to the report.
struct ModeResult {
    double frequency = 0.0;        // Hz
    double participation[3] = {};  // sum of m_i x_i over the corner rows
};

// The frequency solver's words of the mode-file header (w0 .. w12) and its
// sorted mode table with the participation triple of each entry.
struct ModeFileHeader {
    std::int32_t last_record = 81;  // w0
    std::int32_t highest_node = 0;  // w3
    std::int32_t node_count = 0;    // w5
    std::int32_t modes_stored = 0;  // w10
    std::int32_t rigid_modes = 0;   // w11
    float total_mass = 0.0f;        // w12
};
struct ModeSlot {
    std::int32_t first = 0;
    float frequency = 0.0f;
    float participation[3] = {};
};
constexpr std::int32_t kModeSlots = 200;
constexpr std::int32_t kModeFirstRecord = 82;
constexpr std::int64_t kParticipationTable = 2460;

// A stiffness block of an element on one node (a spring to ground), or a
// placeholder stiffness of 1 on a row without any: block (row, col) of k11,
// row <= col, as the element gave it (before the rotation scale) or, for a
// placeholder, as k11 holds it (`scaled`). The mounting check takes these out
// of K to measure the rounding of the body's own stiffness on its rigid
// motions.
struct GroundedBlock {
    std::int32_t row = 0;
    std::int32_t col = 0;
    double block[9] = {};
    bool scaled = false;
};

// Why the mode loop stopped before its limit (0: it did not).
enum StopReason { kStopNone = 0, kStopNoMass = 1, kStopNumerical = 2 };

// How the run's mode searches are preconditioned and their modes taken:
// by the corner factor (first order); at second order by Precond_2a (one
// block sweep over the corner factor and the midside diagonal blocks) with
// every mode checked, and the whole system's double factor, where it is
// positive definite, measures the checks and takes over the searches that
// Precond_2a carries too slowly (`kWholeFactor`); where it is not (a
// mechanism), Precond_2a alone (`kPrecond2a`). A second-order run whose
// whole factor does not fit the memory ends out of memory before its
// search.
enum class SearchPath { kCornerFactor, kWholeFactor, kPrecond2a };

struct FreqState {
    // Options.
    std::int32_t requested_mode_count = 1;  // rigid and elastic modes together
    double upper_limit = 0.0;               // Hz, 0 = none
    // Mode loop.
    std::int32_t mode_index = 0;
    // Frequencies of the elastic modes kept, in the order kept (a mode that
    // replaces the highest takes its place), and the highest of them.
    std::vector<float> kept_frequencies;
    float highest_kept_frequency = -1e10f;
    StopReason stop = kStopNone;
    // Lumped masses: one per corner node, one packed 3x3 block per rotation
    // row of k11 (rotation rows hold J x s^2 after rotation scaling).
    std::vector<float> node_mass;
    std::vector<float> inertia;
    float total_mass = 0.0f;
    double rotation_scale = 1.0;
    // The lowest eigenvalue of the mountings that the mounting check found
    // resolved (0: none): a quotient at or above half of it is never read
    // as a zero-energy mode.
    double lowest_mounting = 0.0;
    // The largest rounding the double product K x gives a quotient of those
    // mountings' modes (the Frobenius norm of the rounding of their bodies'
    // free rigid motions, `rigid_rounding`; 0: none).
    double mounting_rounding = 0.0;
    // A mounting lies within the rounding that a factor of K meets on its
    // body's rigid motions (u x^T |K| x): a breakdown of the factor is that
    // mounting's.
    bool mounting_below_factor = false;
    // The highest quotient of the restrained rigid motions of the bodies
    // whose factors are grounded on their mountings (0: none): every mode
    // of those mountings lies at or below it.
    double highest_grounded_mounting = 0.0;
    // The stiffness blocks of the springs to ground (`GroundedBlock`).
    std::vector<GroundedBlock> grounded;
    // Constraint word of every system row, kept for the start vector.
    std::vector<std::uint32_t> constraint_words;
    // What the run keeps out of its searches and modes (`HeldSpace`): the
    // bodies and the rigid-body modes, the held directions of the supports
    // and of the free rotations, and the motions found with the rigid-body
    // modes; filled once, in order, and read wherever a vector is projected
    // or a rigid-body mode counted.
    HeldSpace held_space;
    // Found modes, oldest first; the start vector of every mode.
    std::vector<StoredMode> modes;
    std::vector<double> start;
    std::uint32_t random_state = 1;
    // State of the generator of the fresh start vectors (`fresh_random`).
    std::uint64_t fresh_state = 0;
    // Iteration.
    double lambda = 0.0;
    double lambda_shift = 0.0;
    double diagonal_increment = 0.0;
    // How every search of the run is preconditioned and stopped, decided
    // once where the stiffness is factorised (`eigen_factor_stiffness`).
    SearchPath path = SearchPath::kCornerFactor;
    // On the whole-factor path: a search has handed over to the factor,
    // and every later search of the run starts under it.
    bool factor_took_over = false;
    // Results.
    bool lcm_open = false;  // this run's ".LCM" exists
    ModeFileHeader lcm;
    std::vector<ModeSlot> slots;   // sorted by frequency
    std::int32_t block_first = 0;  // first record of the mode being written
    long report_pos = -1;
    int report_page = 0;
    int report_lines = 0;
    int modes_reported = 0;
};
extern FreqState freq;

// Options of the master table and the refusals of a frequency run.
void model_read_options_freq();
// System-length vectors a run keeps at once beside its factors: its modes,
// `rigid` rigid-body modes among them (six until the bodies are known), and
// the search's own vectors.
std::int32_t freq_kept_vectors(std::int32_t rigid);

// Builds stiffness and lumped masses, applies the supports, checks the total.
void freq_assemble();
double mass_total();
// The bodies of the assembled model and their free rigid motions (after the
// supports and the masses).
void freq_track_bodies();

// Generator of the start vector: state x 214013 + 2531011, bits 16..30.
int freq_random();
// The held directions of the k11 rows; before the rigid-body modes, while the
// model's coordinates are in memory.
void eigen_held_directions();
void eigen_start_vector();

// Rigid-body modes from the tracker's free directions; stored and reported.
void eigen_rigid_body_modes();
// Refuses a model whose springs to ground hold a body's rigid motions so
// softly that its stiffness cannot resolve the modes of that mounting.
void eigen_check_mountings();
// Which stiffness the run's searches form their products with (`search.h`):
// one per run, made where the stiffness is factorised and passed to every
// search and to the close-mode pass.
struct PathState;
// Factor of K (with the increment of a free model) as the preconditioner;
// `path` is set anew for the run.
void eigen_factor_stiffness(PathState& path);
// One elastic mode into x (3 doubles per system row); 0 or -1. With `fresh`
// the search starts from a new random vector instead of the run's start
// vector.
int eigen_solve_mode(PathState& path, double* x, ModeResult& result, bool fresh = false);
// The frequency (Hz) of a mode of eigenvalue `lambda`.
double mode_frequency(double lambda);
// The stored elastic modes whose quotients lie so close together that the
// search may have taken mixtures of them for modes, each cluster resolved by
// a Rayleigh-Ritz on its span with the products of its search: their
// vectors and eigenvalues replaced. Returns the indices (into freq.modes) of
// the modes it changed. Each cluster is resolved on the products its modes
// were found on; the run's `path` is left as it is.
std::vector<std::size_t> eigen_separate_close_modes(const PathState& path);
// Whether the mode found last lies as close to another elastic mode found
// as the modes of one cluster: its cluster may reach further than the
// searches made so far, and the next search may find another of it.
bool eigen_last_mode_in_cluster();
// Refuses a model whose stored elastic modes' quotients differ from their
// stiffness energy summed element by element, each element's own rigid
// motion taken out (`mode_energy.cpp`): quotients that rounding set, a real
// mode beyond the rigid-body modes stored as zero among them.
void check_mode_energies();
// y_j = K x_j for `count` vectors of `len` doubles (system rows), summed
// from the solids' strains at their integration points (`strain_products.cpp`),
// and in `size` (when given) each x_j^T K x_j's sum of magnitudes, what its
// rounding scales with; every other element with stiffness adds its
// product on its deformation, its own rigid motions taken out.
void strain_form_product(double* y, const double* x, int count, std::size_t len, double* size);

// Operators on mode vectors (3 doubles per row; k11 rows first;
// `mass_operators.cpp`): x^T M y, x taken off the modes found (M-orthogonal
// to them), and with it put on the rotation-continuity constraints.
double mass_inner_product(const double* a, const double* b);
void orthogonalise_to_modes(double* x);
void deflate(double* x);
void mass_participation_sums(const double* x, ModeResult& r);

// Report and result files.
void report_analysis_header_freq();
void freq_report_mode(const double* x, const ModeResult& r, bool replace);
// The elastic modes the run keeps once its close modes are resolved
// (`kept`, indices into freq.modes): the shapes of those in `fresh` (resolved
// anew) or that the file does not hold yet are written into new blocks after
// the others, and then one commit of the mode file's tables names the
// rigid-body modes and exactly these, so that a cluster's modes change
// together; the blocks no longer named stay in the file unread. Each
// mode's `block` follows, and the report's participation table.
void freq_store_kept_modes(const std::vector<std::size_t>& kept, const std::vector<std::size_t>& fresh);
// New frequencies of stored modes, each named by the first record of its
// block: the mode file's tables (in ascending order again) and the report's
// participation table are written anew.
void freq_correct_frequencies(const std::vector<std::pair<std::int32_t, double>>& changes);
void dd3_write();
// Refuses the model with `message` (exit 1): the mode file of the run, which
// may hold modes stored before the refusal, is removed at the run's end, so
// that no result file reads as the answer of a refused run.
[[noreturn]] void freq_refuse(const char* message);
// The mode file of the run, if any, is removed at the run's end (the
// refusals of the shared frame call it through frame::improper_model_hook).
void freq_drop_mode_file();
constexpr const char* kImproperModel = "Improper mesh, properties, or boundary conditions";
// A refusal of a body on springs so soft against the rounding of its
// stiffness that the run cannot resolve its mounting's modes.
constexpr const char* kSpringsTooSoft =
    "Improper mesh, properties, or boundary conditions: the springs that hold a body are too soft against the "
    "rounding of its stiffness for its modes on them to be resolved";
// A refusal of modes that the rounding of the assembled stiffness sets.
constexpr const char* kBeyondPrecision =
    "Improper mesh, properties, or boundary conditions: some modes lie beyond the precision the run can resolve";
void freq_main_report_stop(int found);
// How a run ends after its mode search: solved, or exit 1 because a search
// could not go on before the wanted modes were kept (with or without an
// upper limit) or after them, when a lower mode may have been missed.
enum class SearchEnding { kSolved, kShort, kLimitShort, kUnchecked };
SearchEnding search_ending(StopReason stop, std::int32_t wanted, std::int32_t kept, bool limited, bool above_limit);
// A run with an upper frequency limit whose search ended below the limit.
void freq_main_report_limit_stop(int found);
// A run that keeps no elastic mode, and why (none wanted, none below the limit).
void freq_main_report_none(const char* why);

// The program's seams on the shared main routine.
void freq_load_model();
// Run status (record 18 word 22) and, with 0, the analysis kind.
void mas_write_status_freq(int status);
void freq_analysis(frame::PhaseTimes& times);
void freq_time_log(const frame::PhaseTimes& times);
const frame::SolverProgram& freq_program();

}  // namespace freqsolve
