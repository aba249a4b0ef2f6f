// Assembly of the thermal system of one Newton-Raphson iteration: the element
// loop with generation and face loads from .EPR, the nodal heat sources of
// .DSP, the prescribed temperatures of .LOD (eliminated with a fixed diagonal
// derived from the matrix), the property and curve look-ups, the first field
// of a steady run held by radiation, and the nodal gradient and flux recovery
// of a saved step.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "formats/db_schema.h"
#include "formats/endian.h"
#include "heatsolve/heat.h"
#include "solver/elements/assembly.h"
#include "solver/elements/assembly_loop.h"
#include "solver/elements/shape.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/progress.h"

namespace heatsolve {

namespace {

using frame::fatal_error;
using frame::TableRecord;

frame::TableDescriptor& table(int id) { return frame::db_state.tables[id]; }

}  // namespace

// ---------------------------------------------------------------------------
// Curves and properties.

double temperature_curve_factor(int k, double T) {
    if (k < 0) return 1.0;
    const auto& curves = frame::model.curves;
    if (static_cast<std::size_t>(k) >= curves.size() || curves[static_cast<std::size_t>(k)].point_count <= 0)
        fatal_error("Temperature curve %d is not defined", k + 1);
    const frame::Curve& c = curves[static_cast<std::size_t>(k)];
    if (c.varies) {
        heat.iterate = 1;
        heat.nonlinear = 1;
    }
    return frame::curve_eval(c, T);
}

double time_curve_factor(int k, double t) {
    if (k < 0 || !heat.transient) return 1.0;
    const auto& curves = frame::model.time_curves;
    if (static_cast<std::size_t>(k) >= curves.size() || curves[static_cast<std::size_t>(k)].point_count <= 0)
        fatal_error("Time curve %d is not defined", k + 1);
    return frame::curve_eval(curves[static_cast<std::size_t>(k)], t);
}

double heat_property_at(const frame::MaterialTriplet& p, double T) {
    if (p.curve < 0 || p.value == 0.0f) return p.value;
    return p.value * temperature_curve_factor(p.curve, T);
}

void heat_conductivity(int material, double T, double k[3]) {
    const HeatMaterialSet& m = heat.materials[static_cast<std::size_t>(material)];
    for (int d = 0; d < 3; ++d) {
        const frame::MaterialTriplet& p = m.triplet[kTripletKx + d];
        k[d] = p.curve < 0 ? p.value : p.value * temperature_curve_factor(p.curve, T);
        if (!(k[d] > 0.0))
            fatal_error("Zero or negative heat conductivity for element %d", thermal_element().element_number);
    }
}

// ---------------------------------------------------------------------------
// Scatter.

HeatSystem heat_system() {
    HeatSystem s;
    s.k11 = &heat.k11;
    s.k12 = &heat.k12;
    s.k22 = &heat.k22;
    return s;
}

void HeatSystem::add_load(const double* v, std::int32_t i) const {
    if (i < 0 || i >= static_cast<std::int32_t>(heat.rhs.size()))
        frame::internal_error(frame::kInternalMissingColumn, {{"unknown", i}});
    heat.rhs[static_cast<std::size_t>(i)] += *v;
}

void HeatSystem::add_element(const double* blocks, const double* loads, const std::int32_t* unknowns, int m) const {
    int idx = 0;
    for (int p = 0; p < m; ++p) {
        add_load(loads + p, unknowns[p]);
        for (int q = p; q < m; ++q) add_block(blocks + idx++, unknowns[p], unknowns[q]);
    }
}

void heat_scatter_vector(double value, std::int32_t i) { heat_system().add_load(&value, i); }

void heat_scatter_matrix(double value, std::int32_t i, std::int32_t j) { heat_system().add_block(&value, i, j); }

// ---------------------------------------------------------------------------
// Nodal sources and prescribed temperatures.

namespace {

const frame::MidsideEdgeTable* g_edges = nullptr;

void heat_nodal_sources() {
    HeatRunState& h = heat;
    const frame::ModelState& m = frame::model;
    frame::TableDescriptor& dsp = table(frame::kTabDsp);
    if (frame::db_open_table(dsp) != 0) return;
    TableRecord r;
    for (std::int32_t id = 0; id < m.highest_node && id < dsp.index_count; ++id) {
        const std::int32_t node = m.node_map[static_cast<std::size_t>(id)];
        if (!heat_node_has_equation(node) || !r.read(dsp, id)) continue;
        double q = r.f32(18);
        if (!std::isfinite(q)) frame::db_error_format(dsp);
        frame::check_node_load_value(q, id + 1);
        const std::int32_t tcurve = r.i32(22), ccurve = r.i32(21);
        if (tcurve != 0 && q != 0.0) {
            // The curve is read at the node's temperature; a midside unknown of a
            // second-order run holds its edge amplitude, not a temperature.
            double u = 0.0;
            if (h.has_iterate) {
                const auto& T = h.iterate_temperatures;
                u = T[static_cast<std::size_t>(node)];
                if (node >= h.corner_count) {
                    const std::int32_t q_index = node - h.k11.n;
                    u = elements::amplitude_to_midside(u, T[static_cast<std::size_t>(g_edges->a(q_index))],
                                                       T[static_cast<std::size_t>(g_edges->b(q_index))]);
                }
            }
            q *= temperature_curve_factor(frame::temperature_curve_index(tcurve), u);
        }
        if (h.transient) q *= time_curve_factor(frame::time_curve_index(ccurve), h.time);
        if (node < h.corner_count) {
            heat_scatter_vector(q, node);
        } else {
            // A midside node: its load splits into its edge ends and the amplitude.
            const std::int32_t q_index = node - h.k11.n;
            heat_scatter_vector(elements::kEdgeModeScale * q, node);
            heat_scatter_vector(q / 2.0, g_edges->a(q_index));
            heat_scatter_vector(q / 2.0, g_edges->b(q_index));
        }
    }
    frame::db_close_table(dsp);
}

std::vector<std::uint8_t> g_prescribed;
std::vector<float> g_values;

void heat_read_prescribed() {
    HeatRunState& h = heat;
    const frame::ModelState& m = frame::model;
    frame::guarded_assign(g_prescribed, static_cast<std::size_t>(h.equation_count), std::uint8_t{0});
    frame::guarded_assign(g_values, static_cast<std::size_t>(h.equation_count), 0.0f);
    frame::TableDescriptor& lod = table(frame::kTabLod);
    if (frame::db_open_table(lod) != 0) return;
    TableRecord r;
    const int c = std::max(h.load_set, 0);
    for (std::int32_t id = 0; id < m.highest_node && id < lod.index_count; ++id) {
        const std::int32_t node = m.node_map[static_cast<std::size_t>(id)];
        if (!heat_node_has_equation(node) || !r.read(lod, id)) continue;
        const std::int32_t flags = r.i32(22 + 9 * c);
        if ((flags / 1000000) % 10 == 0) continue;
        g_prescribed[static_cast<std::size_t>(node)] = 1;
        if (node >= h.corner_count || h.iteration > 1) continue;
        double v = r.f32(29 + 9 * c);
        if (!std::isfinite(v)) frame::db_error_format(lod);
        if (h.transient) {
            const std::int32_t curve = r.i32(20);
            if (curve != 0) v *= time_curve_factor(frame::time_curve_index(curve), h.time);
            // A transient step solves for the change from the last field.
            if (h.has_iterate) v -= h.step_temperatures[static_cast<std::size_t>(node)];
        }
        g_values[static_cast<std::size_t>(node)] = static_cast<float>(v);
    }
    frame::db_close_table(lod);
}

// Moves the held temperatures' terms of `mat` (rows base.. of the system)
// into `load`, the right-hand side in double precision: a free row's terms
// from its held neighbours may be far larger than their sum (the transverse
// conductances of a thin plate), and summed in single precision their
// rounding would be the row's load. The held temperatures are taken less
// `level` (see held_level); a held row takes no film load.
template <class M>
void eliminate_rows(M& mat, std::int32_t base, double d, std::vector<double>& load, double level) {
    const std::vector<std::uint8_t>& P = g_prescribed;
    auto held_value = [&](std::size_t g) { return static_cast<double>(g_values[g]) - level; };
    for (std::int32_t r = 0; r < mat.n; ++r) {
        const std::size_t gr = static_cast<std::size_t>(base + r);
        if (P[gr]) {
            load[gr] = held_value(gr) * d;
            mat.diag[static_cast<std::size_t>(r)] = static_cast<typename M::Value>(d);
            heat.film_hold[gr] = 0.0;
            if (base == 0) heat.boundary_condition = heat.held_temperature = 1;
        }
        for (std::int32_t k = mat.row_start[static_cast<std::size_t>(r)] - 1;
             k < mat.row_start[static_cast<std::size_t>(r) + 1] - 1; ++k) {
            const std::int32_t c = mat.col_index[static_cast<std::size_t>(k)] - 1;
            const std::size_t gc = static_cast<std::size_t>(base + c);
            const double a = mat.offdiag[static_cast<std::size_t>(k)];
            if (P[gc] && !P[gr]) load[gr] -= held_value(gc) * a;
            if (P[gr] && !P[gc]) load[gc] -= held_value(gr) * a;
            if (P[gr] || P[gc]) mat.offdiag[static_cast<std::size_t>(k)] = 0;
        }
    }
}

// The level a steady linear system that holds temperatures is solved
// relative to: the middle of its held corner temperatures. The conduction
// rows sum to zero only to their rounding, and in a slender element the
// transverse conductances are the square of the aspect ratio larger than
// the axial ones: their rounding times the temperatures' level would be
// loads that move the field along the axis. With the held temperatures
// taken less the level before they multiply the conductances (and the
// films' ambients less it, `film_hold`, in the solution), the level
// contributes exactly nothing, and the answer and its rounding check are
// the same at any offset of the temperatures. Zero for a system with
// radiation (nonlinear in the absolute temperature) or capacity, or solved
// for a change.
double held_level() {
    const HeatRunState& h = heat;
    if (h.transient || h.iterate || h.has_iterate || h.radiation_total != 0.0) return 0.0;
    double lo = HUGE_VAL, hi = -HUGE_VAL;
    for (std::int32_t i = 0; i < h.k11.n; ++i)
        if (g_prescribed[static_cast<std::size_t>(i)]) {
            lo = std::min(lo, static_cast<double>(g_values[static_cast<std::size_t>(i)]));
            hi = std::max(hi, static_cast<double>(g_values[static_cast<std::size_t>(i)]));
        }
    const double level = lo + (hi - lo) / 2.0;
    return std::isfinite(level) ? level : 0.0;
}

void heat_apply_prescribed() {
    HeatRunState& h = heat;
    double s = 0.0;
    for (std::int32_t i = 0; i < h.k11.n; ++i)
        s += h.k11.diag[static_cast<std::size_t>(i)] * h.k11.diag[static_cast<std::size_t>(i)];
    const double d = h.k11.n > 0 ? 0.1 * std::sqrt(s / h.k11.n) : 1.0;
    // A midside unknown is fixed only with its own flag and both ends fixed.
    // An edge numbered as an unknown (a mesh without midside nodes) has no
    // node to carry a flag: it is fixed, flat between its ends, when both ends
    // are, so that a held face stays at its held temperatures along its edges.
    const bool numbered_edges = h.midside_count == 0;
    for (std::int32_t q = 0; q < h.k22.n; ++q) {
        const std::size_t i = static_cast<std::size_t>(h.k11.n + q);
        if (!numbered_edges && !g_prescribed[i]) continue;
        const std::int32_t a = g_edges->a(q), b = g_edges->b(q);
        g_prescribed[i] =
            (a >= 0 && g_prescribed[static_cast<std::size_t>(a)] && g_prescribed[static_cast<std::size_t>(b)]) ? 1 : 0;
    }
    const std::int32_t n1 = h.k11.n;
    std::vector<double>& load = h.rhs;
    h.held_level = held_level();
    eliminate_rows(h.k11, 0, d, load, h.held_level);
    for (std::int32_t r = 0; r < h.k12.n; ++r)
        for (std::int32_t k = h.k12.row_start[static_cast<std::size_t>(r)] - 1;
             k < h.k12.row_start[static_cast<std::size_t>(r) + 1] - 1; ++k) {
            const std::int32_t c = h.k12.col_index[static_cast<std::size_t>(k)] - 1;
            const bool pr = g_prescribed[static_cast<std::size_t>(r)] != 0;
            const bool pc = g_prescribed[static_cast<std::size_t>(n1 + c)] != 0;
            const double a = h.k12.blocks[static_cast<std::size_t>(k)];
            if (pc && !pr) load[static_cast<std::size_t>(r)] -= g_values[static_cast<std::size_t>(n1 + c)] * a;
            if (pr && !pc)
                load[static_cast<std::size_t>(n1 + c)] -=
                    (static_cast<double>(g_values[static_cast<std::size_t>(r)]) - h.held_level) * a;
            if (pr || pc) h.k12.blocks[static_cast<std::size_t>(k)] = 0.0f;
        }
    eliminate_rows(h.k22, n1, d, load, 0.0);
    for (std::int32_t i = 0; i < n1; ++i)
        h.k11.rhs[static_cast<std::size_t>(i)] = static_cast<float>(load[static_cast<std::size_t>(i)]);
    for (std::int32_t i = 0; i < h.k22.n; ++i)
        h.k22.rhs[static_cast<std::size_t>(i)] = static_cast<float>(load[static_cast<std::size_t>(n1 + i)]);
    h.held_rows.swap(g_prescribed);
    std::vector<std::uint8_t>().swap(g_prescribed);
    std::vector<float>().swap(g_values);
}

// Decodes the current element into the thermal element state.
void load_element(const std::uint32_t* r, std::size_t e, std::int32_t* eq) {
    HeatRunState& h = heat;
    ThermalElementState& te = thermal_element();
    const frame::ElementKindEntry& fam = heat_family(heat_elem_family(r));
    te.family = heat_elem_family(r);
    te.element_number = h.element_list[e] + 1;
    te.group_index = heat_elem_group(r);
    te.material_index = heat_elem_material(r);
    te.real_constant_index = heat_elem_real_set(r);
    const bool geometry_edges = heat_elem_second(r) && h.order > 1 && te.family < kFamBar;
    te.node_count = fam.corners + (geometry_edges ? fam.edges : 0);
    te.unknown_count = heat_elem_equations(r, eq);
    const std::int32_t* nodes = heat_elem_nodes(r);
    const auto& xyz = frame::model.coords;
    for (int a = 0; a < 21; ++a)
        for (int d = 0; d < 3; ++d) te.coords[a][d] = 0.0;
    for (int a = 0; a < fam.corners; ++a)
        for (int d = 0; d < 3; ++d) te.coords[a][d] = xyz[3 * static_cast<std::size_t>(nodes[a]) + d];
    if (geometry_edges) {
        for (int k = 0; k < fam.edges; ++k) {
            const std::int32_t m = nodes[fam.corners + k];
            for (int d = 0; d < 3; ++d) {
                const double xm = xyz[3 * static_cast<std::size_t>(m) + d];
                const double xa = te.coords[fam.edge[k].a][d], xb = te.coords[fam.edge[k].b][d];
                te.coords[fam.corners + k][d] = (xm - (xa + xb) / 2.0) / elements::kEdgeModeScale;
            }
        }
    }
    for (int i = 0; i < 20; ++i) te.temperatures[i] = te.previous_temperatures[i] = 0.0;
    if (h.has_iterate)
        for (int i = 0; i < te.unknown_count; ++i)
            te.temperatures[i] = h.iterate_temperatures[static_cast<std::size_t>(eq[i])];
    if (h.transient)
        for (int i = 0; i < te.unknown_count; ++i)
            te.previous_temperatures[i] = h.step_temperatures[static_cast<std::size_t>(eq[i])];
}

}  // namespace

// ---------------------------------------------------------------------------
// The assembly.

namespace {

// The thermal element terms: conduction (with capacity in transient runs),
// generation and residual load of each element, then its flux, convection and
// radiation faces. The element load records (.EPR) are read for every
// element before the loop.
class HeatTerms {
public:
    static constexpr int kBlock = 1;
    using System = HeatSystem;
    using Workspace = elements::ElementWorkspace<kBlock>;

    const System& system() const { return system_; }
    int element_count() const { return static_cast<int>(heat.element_list.size()); }
    const std::uint32_t* first_record() const { return heat.elements.data(); }
    const std::uint32_t* next_record(const std::uint32_t* r) const { return heat_elem_next(r); }

    void bind(Workspace&) {
        system_ = heat_system();
        frame::TableDescriptor& epr = table(frame::kTabPsr);
        frame::db_open_table(epr);
        const std::size_t length = static_cast<std::size_t>(std::max(epr.record_size, 0));
        frame::guarded_assign(face_record_, length, std::uint8_t{0});
        records_.read(
            epr, element_count(), [](int e) { return heat.element_list[static_cast<std::size_t>(e)]; }, 0, length,
            [](const std::uint8_t*) { return true; });
        frame::db_close_table(epr);
    }

    int prepare(const std::uint32_t* r, int e, Workspace& w) {
        ThermalElementState& te = thermal_element();
        load_element(r, static_cast<std::size_t>(e), w.unknowns);
        record_ = records_.find(e);
        te.heat_generation = 0.0;
        te.heat_generation_curve = -1;
        if (record_) {
            namespace epr = formats::db::epr;
            const float g = formats::le_get_f32(record_ + 4 * epr::kGeneration);
            const std::int32_t tc = formats::le_get_i32(record_ + 4 * epr::kGenerationTimeCurve);
            const std::int32_t cc = formats::le_get_i32(record_ + 4 * epr::kGenerationTemperatureCurve);
            if (!std::isfinite(g)) frame::db_error_format(table(frame::kTabPsr));
            frame::check_element_load_value(g, te.element_number);
            te.heat_generation = g;
            if (heat.transient) te.heat_generation *= time_curve_factor(frame::time_curve_index(tc), heat.time);
            te.heat_generation_curve = frame::temperature_curve_index(cc);
        }
        return te.unknown_count;
    }

    void compute(const std::uint32_t*, int, Workspace& w) {
        if (thermal_element().family == kFamRadiationLink) {
            heat.iterate = 1;
            heat.nonlinear = 1;
        }
        heat_element_conduction(w.blocks(), w.load_values());
    }

    // The face loads reuse the element's matrix and load areas and scatter
    // their own terms.
    void finish(const std::uint32_t* r, int, Workspace& w) {
        if (!record_) return;
        std::copy(record_, record_ + face_record_.size(), face_record_.begin());
        for (int kind = 0; kind < 3; ++kind)
            heat_face_loads(kind, r, face_record_, w.unknowns, w.blocks(), w.load_values());
    }

    void unbind() {
        records_.release();
        record_ = nullptr;
    }

private:
    System system_;
    elements::ElementRecords records_;
    const std::uint8_t* record_ = nullptr;  // the current element's load record
    std::vector<std::uint8_t> face_record_;
};

}  // namespace

void heat_assemble() {
    HeatRunState& h = heat;
    frame::MidsideEdgeTable edges;
    if (h.order > 1) edges = midside_build_edge_table_heat();
    g_edges = &edges;
    h.boundary_condition = h.transient;
    h.held_temperature = 0;
    h.film_total = h.radiation_total = 0.0;
    h.radiation_ambient_top = -HUGE_VAL;
    auto zero = [](auto& v) { std::fill(v.begin(), v.end(), 0); };
    zero(h.k11.diag), zero(h.k11.offdiag), zero(h.k11.rhs);
    zero(h.k12.blocks);
    zero(h.k22.diag), zero(h.k22.offdiag), zero(h.k22.rhs);
    frame::guarded_assign(h.rhs, static_cast<std::size_t>(h.equation_count), 0.0);
    frame::guarded_assign(h.film_hold, static_cast<std::size_t>(h.equation_count), 0.0);

    // A transient step, linear or not, solves for the change from the last
    // field: its load is the residual at that field, so that the rounding of
    // the right-hand side to single precision does not take the capacity
    // times the temperatures (of the size of their level), but what changes
    // over the step. A nonlinear steady run does so from its second iteration.
    thermal_element().temperatures_known = (h.has_iterate && (h.transient || h.iteration >= 2)) ? 1 : 0;
    HeatTerms terms;
    elements::assemble_elements(terms);
    heat_nodal_sources();

    if (h.iteration == 1) h.iterate = h.nonlinear;
    heat_read_prescribed();
    heat_apply_prescribed();
    frame::progress_set_fraction(1.0);
    g_edges = nullptr;
    if (!h.boundary_condition) fatal_error("Not enough boundary conditions");
}

// ---------------------------------------------------------------------------
// The start of a steady run.

namespace {

// The first field of a steady radiating run that holds temperatures: the
// held rows at their temperatures, the free corner unknowns at the highest
// of the held temperatures and the radiation ambients, the edge amplitudes
// at 0. Without heat put in, no temperature of the answer lies above that
// level, and radiation's tangent at it (the next iteration's) carries the
// flux; Newton-Raphson steps from above a radiating answer fall to it. The
// first system, assembled at T = 0 with radiation's secant to the ambient,
// holds nearly nothing by radiation to a cold ambient: its field is that of
// the conduction alone, far above the answer of a heated body, and each
// step from there takes only about a quarter off.
bool held_start_field(double* x) {
    const HeatRunState& h = heat;
    const std::int32_t n1 = h.k11.n, n = h.equation_count;
    if (static_cast<std::int32_t>(h.held_rows.size()) < n || static_cast<std::int32_t>(h.rhs.size()) < n) return false;
    double top = h.radiation_ambient_top;
    for (std::int32_t i = 0; i < n1; ++i)
        if (h.held_rows[static_cast<std::size_t>(i)])
            top = std::max(top, h.rhs[static_cast<std::size_t>(i)] / h.k11.diag[static_cast<std::size_t>(i)]);
    if (!std::isfinite(top)) return false;
    for (std::int32_t i = 0; i < n; ++i) {
        const std::size_t k = static_cast<std::size_t>(i);
        if (h.held_rows[k])
            x[i] = i < n1 ? h.rhs[k] / h.k11.diag[k] : h.rhs[k] / h.k22.diag[static_cast<std::size_t>(i - n1)];
        else
            x[i] = i < n1 ? top : 0.0;
    }
    return true;
}

}  // namespace

bool heat_start_field(double* x) {
    const HeatRunState& h = heat;
    if (h.transient || h.iteration != 1 || h.has_iterate || !(h.radiation_total > 0.0)) return false;
    if (h.held_temperature) return held_start_field(x);
    // The first system was assembled at T = 0: for a uniform field the
    // conduction takes nothing out, so the sum of the corner loads is the
    // heat that enters (fluxes, generation, sources, films at their
    // ambients, radiation at the ambients less that of a body at T = 0).
    // With S and H the radiation and film totals, the heat that enters a
    // body held at v (absolute) is g(v) = C - S v^4 - H (v - A).
    const double A = h.absolute_offset, S = h.radiation_total, H = h.film_total;
    const double ts0 = std::max(A, 0.0);
    double C = S * ts0 * ts0 * ts0 * ts0;
    for (float b : h.k11.rhs) C += b;
    // A body at absolute zero that still loses heat has no level that
    // radiation holds: the run goes on from T = 0.
    const double at_zero = C + H * A;
    if (!(at_zero > 0.0) || !std::isfinite(at_zero)) return false;
    // g is concave and falls: Newton's steps from above the root stay above
    // it and fall to it.
    double v = std::pow(at_zero / S, 0.25);
    if (H > 0.0) v = std::min(v, at_zero / H);
    for (int k = 0; k < 200; ++k) {
        const double g = at_zero - S * v * v * v * v - H * v;
        const double step = g / (4.0 * S * v * v * v + H);
        v += step;
        if (!(std::fabs(step) > 1e-15 * v)) break;
    }
    if (!(v > 0.0) || !std::isfinite(v)) return false;
    const std::int32_t n1 = h.k11.n;
    for (std::int32_t i = 0; i < h.equation_count; ++i) x[i] = i < n1 ? v - A : 0.0;
    return true;
}

// ---------------------------------------------------------------------------
// Flux recovery.

std::vector<double> heat_flux_recovery(const std::vector<double>& T) {
    HeatRunState& h = heat;
    const std::size_t nodes = static_cast<std::size_t>(h.corner_count + h.midside_count);
    std::vector<double> result;
    std::vector<std::int32_t> count;
    frame::guarded_assign(result, 6 * nodes, 0.0);
    frame::guarded_assign(count, nodes, std::int32_t{0});
    ThermalElementState& te = thermal_element();
    const bool saved_iterate = h.has_iterate;
    std::int32_t eq[20];
    double gradient[21][3], flux[21][3];
    const std::uint32_t* r = h.elements.data();
    const std::size_t ne = h.element_list.size();
    for (std::size_t e = 0; e < ne; ++e, r = heat_elem_next(r)) {
        h.has_iterate = false;
        load_element(r, e, eq);
        for (int i = 0; i < te.unknown_count; ++i) te.temperatures[i] = T[static_cast<std::size_t>(eq[i])];
        te.temperatures_known = 1;
        if (te.family == kFamLink || te.family == kFamRadiationLink) continue;
        heat_element_gradient(gradient, flux);
        const std::int32_t* nodes = heat_elem_nodes(r);
        const int positions = te.family == kFamBar ? 2 : te.node_count;
        for (int k = 0; k < positions; ++k) {
            const std::int32_t node = nodes[k];
            if (!heat_node_has_temperature(node)) continue;
            const std::size_t i = static_cast<std::size_t>(node);
            ++count[i];
            for (int d = 0; d < 3; ++d) {
                result[6 * i + d] += gradient[k][d];
                result[6 * i + 3 + d] += flux[k][d];
            }
        }
        frame::progress_set_fraction(static_cast<double>(e + 1) / static_cast<double>(ne));
    }
    h.has_iterate = saved_iterate;
    for (std::size_t i = 0; i < nodes; ++i)
        if (count[i] > 0)
            for (int d = 0; d < 6; ++d) result[6 * i + d] /= count[i];
    return result;
}

}  // namespace heatsolve
