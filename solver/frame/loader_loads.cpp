// Per-run and per-load-case loads of the model: prescribed displacements from
// .DSP, the load-case record of .ILC and nodal temperatures from .LOD or from a
// saved step of the thermal results file .HTO. Needs the loaded, numbered model.
#include <cmath>
#include <cstdlib>
#include <vector>

#include "formats/db_schema.h"
#include "formats/hto.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/model_swap.h"

namespace frame {

namespace {

// Decimal digit k (units = 0) of a flag code.
int digit(std::int32_t code, int k) {
    std::int64_t c = code < 0 ? -static_cast<std::int64_t>(code) : code;
    for (int i = 0; i < k; ++i) c /= 10;
    return static_cast<int>(c % 10);
}

// End of the node indexes that carry loads: the corners, and after them the
// midside nodes when the mesh itself has them. When the midside nodes are
// element edges numbered by the loader (a first-order mesh in a second-order
// run), the indexes after the corners belong to extra and unreferenced nodes
// of the database, whose values must not land on an edge's unknowns.
std::int32_t loaded_node_end(std::int32_t midside_rows) {
    return model.all_second_order == 1 ? model.corner_count + midside_rows : model.corner_count;
}

}  // namespace

void model_read_prescribed() {
    const std::size_t system = static_cast<std::size_t>(model.system_node_count > 0 ? model.system_node_count : 0);
    guarded_assign(model.dof_flags, system, std::uint32_t{0});
    guarded_assign(model.prescribed, 3 * system, 0.0f);
    TableDescriptor& t = db_state.tables[kTabDsp];
    if (db_open_table(t) != 0) return;
    const std::int32_t bound = loaded_node_end(model_second_block_rows());
    namespace dsp = formats::db::dsp;
    TableRecord r;
    for (std::int32_t number = 1; number <= model.highest_node; ++number) {
        const std::int32_t node = model.node_map[static_cast<std::size_t>(number) - 1];
        if (node < 0 || node >= bound) continue;
        if (!r.read(t, number - 1)) continue;
        const std::int32_t code = r.i32(dsp::kCode);
        if (code == 0) continue;
        if (r.i32(dsp::kSecondSet) != 0 && !model.hooks.accept_second_prescribed)
            fatal_error("Only one set of prescribed displacements can be defined");
        // The flags keep the system number in 26 bits; a number outside them
        // would land on another system.
        const std::int32_t csys = r.i32(dsp::kCsys);
        if (csys < 0 || static_cast<std::uint32_t>(csys) > kDofCsysMask)
            fatal_error("Coordinate system %d is referenced but not defined", csys);
        std::uint32_t trans = 0, rot = 0;
        for (int k = 0; k < 3; ++k) {
            if (digit(code, k) != 0) trans |= 1u << k;
            if (digit(code, k + 3) != 0) rot |= 1u << k;
        }
        const std::int32_t sys = node < model.corner_count ? node : model_midside_index(node);
        if (trans != 0 && sys >= 0 && static_cast<std::size_t>(sys) < system) {
            model.dof_flags[static_cast<std::size_t>(sys)] =
                (trans << kDofConstrainedShift) | static_cast<std::uint32_t>(csys);
            for (int k = 0; k < 3; ++k)
                model.prescribed[3 * static_cast<std::size_t>(sys) + k] =
                    (trans >> k & 1u) ? finite_f32(r, dsp::kTranslation + k, t) : 0.0f;
        }
        if (rot != 0 && node >= model.nodes_without_rotations && node < model.corner_count) {
            const std::int32_t ri = model_rotation_index(node);
            if (static_cast<std::size_t>(ri) < system) {
                model.dof_flags[static_cast<std::size_t>(ri)] =
                    (rot << kDofConstrainedShift) | static_cast<std::uint32_t>(csys);
                for (int k = 0; k < 3; ++k)
                    model.prescribed[3 * static_cast<std::size_t>(ri) + k] =
                        (rot >> k & 1u) ? finite_f32(r, dsp::kRotation + k, t) : 0.0f;
            }
        }
    }
    db_close_table(t);
}

void model_read_load_case() {
    LoadCase& lc = model.load_case;
    lc.gravity_on = 0;
    lc.rotation_on = 0;
    lc.thermal_step = 0;
    TableDescriptor& t = db_state.tables[kTabIlc];
    if (db_open_table(t) == 0) {
        TableRecord r;
        if (r.read(t, model.current_case)) {
            namespace ilc = formats::db::ilc;
            const std::int32_t w2 = r.i32(ilc::kFlags);
            lc.gravity_on = (model.gravity_allowed != 0 && w2 % 10 != 0) ? 1 : 0;
            lc.rotation_on = (model.rotation_allowed != 0 && w2 / 10 != 0) ? 1 : 0;
            for (int v = 0; v < 6; ++v)
                for (int k = 0; k < 3; ++k) lc.vec[v][k] = static_cast<double>(r.f32(ilc::kVectors + 3 * v + k));
            // The acceleration is data when gravity is on, the angular vectors
            // and the centre when rotation is on.
            for (int v = 0; v < 6; ++v)
                if (v == 0 ? lc.gravity_on != 0 : lc.rotation_on != 0)
                    for (int k = 0; k < 3; ++k)
                        if (!std::isfinite(lc.vec[v][k])) db_error_format(t);
            lc.thermal_step = r.i32(ilc::kThermalStep);
        }
        db_close_table(t);
    }
    if (model.thermal_loads) model_read_temperatures(lc.thermal_step);
}

void model_read_temperatures(int step) {
    guarded_assign(model.temperatures, static_cast<std::size_t>(model.node_count), 0.0f);
    if (step != 0) {
        model_read_thermal_results(step);
    } else {
        TableDescriptor& t = db_state.tables[kTabLod];
        if (db_open_table(t) == 0) {
            const std::int32_t bound = loaded_node_end(model.element_order == 2 ? model.midside_count : 0);
            const int c = model.current_case;
            TableRecord r;
            for (std::int32_t number = 1; number <= model.highest_node; ++number) {
                const std::int32_t node = model.node_map[static_cast<std::size_t>(number) - 1];
                if (node < 0 || node >= bound || node >= model.node_count) continue;
                if (!r.read(t, number - 1)) continue;
                namespace lod = formats::db::lod;
                if (digit(r.i32(lod::block(c) + lod::kFlags), lod::kTemperatureDigit) == 0) continue;
                model.temperatures[static_cast<std::size_t>(node)] =
                    static_cast<float>(static_cast<double>(finite_f32(r, lod::block(c) + lod::kTemperature, t)) -
                                       model.reference_temperature);
            }
            db_close_table(t);
        }
    }
    swap_save_temperatures();
}

void model_read_thermal_results(int step) {
    TableDescriptor& t = db_state.tables[kTabHto];
    db_open_table(t);
    formats::HtoModelCounts counts{model.node_count, model.highest_node, model.element_count};
    std::vector<float> values;
    std::vector<std::uint8_t> present;
    switch (formats::hto_read_step(t.stream, counts, step, values, present)) {
    case formats::HtoStatus::ok: break;
    case formats::HtoStatus::bad_format: db_error_format(t);
    case formats::HtoStatus::mismatch: fatal_error("Thermal analysis results don't correspond to the current model");
    case formats::HtoStatus::no_step: error_no_temperature_step(step);
    case formats::HtoStatus::read_error:
    case formats::HtoStatus::end_of_file: db_error_read(t);
    }
    for (std::int32_t number = 1; number <= model.highest_node; ++number) {
        if (!present[static_cast<std::size_t>(number) - 1]) continue;
        const std::int32_t node = model.node_map[static_cast<std::size_t>(number) - 1];
        // A record of a number that the model does not have: not this model's file.
        if (node < 0) db_error_format(t);
        const float value = values[static_cast<std::size_t>(number) - 1];
        if (!std::isfinite(value)) db_error_format(t);
        model.temperatures[static_cast<std::size_t>(node)] =
            static_cast<float>(static_cast<double>(value) - model.reference_temperature);
    }
    db_close_table(t);
}

}  // namespace frame
