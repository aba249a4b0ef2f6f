// Options of a frequency run from the master table ".MAS": modes wanted, upper
// frequency, element order, rotation continuity, the option word, and the
// refusals of features a frequency run does not support.
#include "freqsolve/freqsolve.h"

#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/progress.h"

namespace freqsolve {

FreqState freq;

namespace {

frame::TableRecord mas_record(std::int32_t id) {
    frame::TableRecord r;
    r.read(frame::db_state.tables[frame::kTabMas], id);
    return r;
}

}  // namespace

void model_read_options_freq() {
    frame::ModelState& md = frame::model;
    frame::db_open_table(frame::db_state.tables[frame::kTabMas]);
    // Records in the order 2, 31, 4, 25, 3, 14, 16.
    const frame::TableRecord r2 = mas_record(2);
    md.quiet = r2.i32(33);
    frame::fatal_state.quiet = md.quiet != 0;
    const frame::TableRecord r31 = mas_record(31);
    md.scenario_kind = r31.i32(17);
    md.scenario_number = r31.i32(18);
    if (md.scenario_number != 0) frame::progress_create_scenario_line(&md.scenario_number, &md.scenario_kind);
    const frame::TableRecord r4 = mas_record(4);
    md.reference_temperature = static_cast<double>(r4.f32(71));
    // No temperature, gravity or rotation load ever acts in a frequency run.
    md.thermal_loads = 0;
    md.gravity_allowed = 0;
    md.rotation_allowed = 0;
    const frame::TableRecord r25 = mas_record(25);
    md.element_order = r25.i32(21);
    std::int32_t wanted = r25.i32(22);
    freq.upper_limit = static_cast<double>(r25.f32(24));
    if (wanted == 0) wanted = freq.upper_limit != 0.0 ? kMaxModes : 1;
    if (wanted > kMaxModes) wanted = kMaxModes;
    freq.requested_mode_count = wanted;
    md.continuity = r25.i32(25) == 0 ? 1 : 0;
    md.options |= static_cast<frame::OptionWord>(r25.i32(40));
    // One pass through the model: the sparse solver keeps no saved factor.
    for (int c = 0; c < frame::kMaxLoadCases; ++c) md.active[c] = 0;
    md.active[0] = 1;
    md.active_count = 1;
    const frame::TableRecord r3 = mas_record(3);
    const frame::TableRecord r14 = mas_record(14);
    const frame::TableRecord r16 = mas_record(16);
    if (r3.i32(35) != 0) frame::fatal_error("Analysis does not support arbitrary reference planes");
    if (r3.i32(6) != 0 || r3.i32(7) != 0) frame::fatal_error("Coupling is not supported");
    if (r3.i32(21) != 0 || r3.i32(22) != 0 || r3.i32(23) != 0) frame::fatal_error("Bonding is not supported");
    if (r14.i32(5) != 0) frame::fatal_error("Bonding is not supported");
    if (r16.i32(9) != 0) frame::fatal_error("Crack elements are not supported");
}

}  // namespace freqsolve
