// Options of a frequency run from the master table ".MAS": modes wanted, upper
// frequency, element order, rotation continuity, the option word, and the
// refusals of features a frequency run does not support.
#include "freqsolve/freqsolve.h"

#include <algorithm>

#include "formats/db_schema.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/progress.h"
#include "solver/sparse/state.h"

namespace freqsolve {

namespace {

// Rigid-body modes a model has at most, and the system-length vectors of
// one mode's search and its checks, with the five directions and the Ritz
// vector a search under a factor keeps for the next one's start.
constexpr std::int32_t kRigidModes = 6;
constexpr std::int32_t kSearchVectors = 24;

}  // namespace

FreqState freq;

std::int32_t freq_kept_vectors(std::int32_t rigid) {
    return freq.requested_mode_count + std::min(std::max(rigid, kRigidModes), kMaxModes) + kSearchVectors;
}

void model_read_options_freq() {
    namespace mas = formats::db::mas;
    frame::ModelState& md = frame::model;
    frame::db_open_table(frame::db_state.tables[frame::kTabMas]);
    // Records in the order 2, 31, 4, 25, 3, 14, 16.
    frame::mas_read_quiet_and_scenario();
    const frame::MasRecord r4 = frame::mas_record_of(mas::kReferenceTemperature);
    md.reference_temperature = static_cast<double>(r4.f32(mas::kReferenceTemperature));
    // No temperature, gravity or rotation load ever acts in a frequency run.
    md.thermal_loads = 0;
    md.gravity_allowed = 0;
    md.rotation_allowed = 0;
    const frame::MasRecord r25 = frame::mas_record_of(mas::kModeCount);
    md.element_order = r25.i32(mas::kFreqElementOrder);
    std::int32_t wanted = r25.i32(mas::kModeCount);
    freq.upper_limit = static_cast<double>(r25.f32(mas::kUpperFrequency));
    if (wanted == 0) wanted = freq.upper_limit != 0.0 ? kMaxModes : 1;
    if (wanted > kMaxModes) wanted = kMaxModes;
    freq.requested_mode_count = wanted;
    sparse::g_sparse.kept_vectors = freq_kept_vectors(kRigidModes);
    md.continuity = r25.i32(mas::kFreqNoContinuity) == 0 ? 1 : 0;
    md.options |= static_cast<frame::OptionWord>(r25.i32(mas::kFreqOptionBits));
    // One pass through the model: the sparse solver keeps no saved factor.
    for (int c = 0; c < frame::kMaxLoadCases; ++c) md.active[c] = 0;
    md.active[0] = 1;
    md.active_count = 1;
    frame::MasRefusals(true).refuse();
}

}  // namespace freqsolve
