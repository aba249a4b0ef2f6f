// What the mode search (`eigen.cpp`: the factor and the choice of path, the
// minimisation of the Rayleigh quotient), its mass operators
// (`mass_operators.cpp`) and the refinement of thin solids' modes on
// products summed from the strains (`refine.cpp`) share. Internal to
// freqsolve.
#pragma once

#include <cstdint>
#include <limits>

#include "freqsolve/supports.h"
#include "solver/sparse/pcg.h"

namespace freqsolve {

// The zero modes with mass that the stiffness factor's motions without
// energy span (`zero_modes.cpp`), found once the factor is made where it
// holds the diagonal increment (`mechanism`: it met one, or a free model's),
// into the held space (`HeldSpace::next_zero_mode` hands them to the mode
// loop before any search).
void find_zero_modes_of_factor(bool mechanism);
// Whether the factor's motions without energy reach beyond the held
// directions and the stored (rigid-body) modes: the motions of a free
// body, which its factor's grounding springs hold, do not.
bool factor_motions_beyond_modes();

// y = M x over the k11 rows (0 on midside rows).
void mass_product(double* y, const double* x, std::int32_t rows);

// How one minimisation stops, by the run's search path (`loop_policy`).
struct LoopPolicy {
    std::int32_t rows = 0;  // k11 rows, or all system rows
    bool second_order = false;
    double tolerance = 0.0;           // on the relative change of the quotient
    double residual_tolerance = 0.0;  // on the relative residual (see `relative_residual`)
    int cycle = 0;                    // iterations before the direction restarts
    // A mode is taken only once `Search::check` has measured its residual
    // with K^-1: under Precond_2a, whose own residual is far from that
    // measure, and under a first-order factor that holds a diagonal
    // increment. The other factors measure it themselves.
    bool check = false;
    // Steps under Precond_2a after which the search goes on under the whole
    // system's factor (0: it never does).
    int handover_steps = 0;
    // Steps after which the search can go on no longer.
    int step_limit = sparse::kMaxIterations;
};

// The policy of the run's path (`freq.path`) for a search over `rows`;
// `under_factor`: the search's steps are under the whole factor.
LoopPolicy loop_policy(std::int32_t rows, bool under_factor);

// Which stiffness the run's searches form their products with, decided
// where the stiffness is factorised (`eigen_factor_stiffness`) and as the
// modes are found: the assembled stiffness, or the products summed from the
// solids' strains (`strain_form_product`); what the searches on the whole
// factor's path have cost, and where the next search starts. One per run,
// made anew where the stiffness is factorised and passed to every routine
// that searches or forms or judges a search's products.
struct PathState {
    // Set while a mode found on the assembled stiffness is refined
    // (`refine_mode`).
    bool strain_products = false;
    // Whether the run can form them (-1: not yet known): held in global
    // axes on the midside rows, without ties of midside holds, placeholder
    // stiffness on rows without any or grounded mountings, and a factor
    // preconditions its searches: the whole system's where the model has
    // rigid-body modes or a diagonal increment (that factor is grounded on
    // them alone).
    int strain_possible = -1;
    // Every search of the run forms its products from the strains: the
    // assembled second-order system is not positive definite, and its factor
    // preconditions the searches only with a share of its diagonal added.
    bool strain_run = false;
    // A search on the assembled stiffness could not go on and its mode was
    // refined: the run's later searches on it stop after kRefineSteps steps
    // (their modes lie below its rounding as well) and go on refined.
    bool assembled_fell_short = false;
    // The rounding bound of the assembled stiffness on the last mode
    // measured (`refine_wanted`).
    double last_share = std::numeric_limits<double>::infinity();
    // A work vector of the strain products.
    Vec held_in;
    // The run's steps and searches under Precond_2a while the whole factor
    // waits, and the bytes one step reads on either path
    // (`kFactorStepsPerMode`, `path_step_bytes`).
    long long precond2a_steps = 0;
    long long precond2a_searches = 0;
    double factor_step = 0.0;
    double precond2a_step = 0.0;
    // The first directions of the last search under a factor
    // (`kStartDirections`), kept while `keep_directions` (not by the check
    // searches, after which no search starts from them), and the Ritz vector
    // of second-lowest quotient of the last search's start
    // (`start_from_last_search`): the next search starts from them.
    std::vector<Vec> last_directions;
    Vec next_ritz;
    bool keep_directions = false;
    // Whether the search's products are the strains' now.
    bool on_strains() const { return strain_products || strain_run; }
};

// A mode found on the assembled stiffness is refined on the products
// summed from the solids' strains where the rounding of the assembled
// stiffness and of its product may take this share of the mode's energy
// (u x^T |K| x against x^T K x). That bound grows with the fourth power of
// a plate's slenderness: on the lowest modes of clamped plates of solids
// 1000, 1800 and 3500 times thinner than long it lay at 6e-4, 5e-3 and 0.09
// to 0.14, where the frequencies found on the assembled stiffness lay 5e-8,
// 1e-7 and up to 2e-4 off; beyond 5000 times thinner they lay 1e-4 to 1.4
// off, or the search could not go on.
constexpr double kPreciseShare = 1e-4;
// The one zero rule, on every path: a converged quotient within the
// rounding of its own terms, |x^T K x| at most this many times
// u x^T |K| x (u the unit rounding, `magnitude_energy`), is a zero-energy
// mode; the check of the stored modes' energies summed element by element
// takes the same bound for a zero (`mode_energy.cpp`). The rigid-body
// modes are built and deflated before the search, so that a zero here is
// only a motion that the supports and the tracker do not tell (a bar that
// swings freely), whose quotient is rounding: measured at 0.07 and 0.24 of
// the bound on such a bar joined to a thin plate. The lowest modes of
// plates a thousand times thinner than wide lie at 11 of it and more, so
// that a rule at several times the bound took them for zeros. A share of
// the first step's quotient, the rule before, read real modes as zeros
// where that step stayed high (under Precond_2a) and a swinging bar's
// rounding as a mode where it fell.
constexpr double kZeroRounding = 1.0;
// Steps of a refinement at most: each forms the products element by
// element. A refinement that does not settle within them leaves a mode
// that the run cannot resolve.
constexpr int kRefineSteps = 400;
// Steps of a search at most where every search forms its products from the
// strains (`PathState::strain_run`).
constexpr int kPreciseSearchSteps = 1000;

// Whether the search's products can be summed from the solids' strains.
bool strain_products_possible(PathState& path);
// y = K x over the search's space, as the run's search forms it.
void search_product(PathState& path, double* y, const double* x);
// u times the magnitude of the terms of x^T K x as the search forms it.
double search_rounding(const PathState& path, const double* x);
// The share of x^T K x that the rounding of the assembled stiffness and of
// its product may take (infinite for a zero), x^T K x formed anew, or given.
double assembled_rounding_share(const double* x, double xKx = -1.0);
// Whether the mode x (of quotient freq.lambda) is refined; refuses the run
// where it would be and cannot.
bool refine_wanted(PathState& path, const double* x);
// Whether a stored mode of the run was found or refined on those products.
bool modes_refined();
// The search from the mode x on the products summed from the strains; 0
// refined, -1 unsettled.
int refine_mode(PathState& path, double* x, std::int32_t rows);

// One minimisation of the Rayleigh quotient from x under the whole
// system's factor (where the run has one) with policy `lp` (`eigen.cpp`):
// 1 converged, -1 failed (freq.stop says why).
int search_under_factor(PathState& path, double* x, const LoopPolicy& lp);

}  // namespace freqsolve
