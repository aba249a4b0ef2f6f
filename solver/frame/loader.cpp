// Model loading, first half: the order of the loading phase, the run options and
// refusals of the master table, coordinate systems, element groups, temperature
// curves, materials and real constants, and the evaluation of systems and curves.
// Reads the problem database through the solvers' table descriptors.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "formats/db_schema.h"
#include "formats/endian.h"
#include "solver/frame/database.h"
#include "solver/frame/diaglog.h"
#include "solver/frame/fatal.h"
#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/model_swap.h"
#include "solver/frame/progress.h"
#include "solver/frame/report.h"

namespace frame {

// ---------------------------------------------------------------------------
// Record buffer.

bool TableRecord::read(TableDescriptor& t, std::int32_t id) {
    bytes.assign(static_cast<std::size_t>(t.record_size > 0 ? t.record_size : 0), 0);
    if (db_read_record(t, id, bytes.data()) != 0) {
        std::fill(bytes.begin(), bytes.end(), std::uint8_t{0});
        return false;
    }
    return true;
}

std::int32_t TableRecord::i32(int word) const {
    std::size_t at = 4 * static_cast<std::size_t>(word);
    return at + 4 <= bytes.size() ? formats::le_get_i32(bytes.data() + at) : 0;
}

float TableRecord::f32(int word) const {
    std::size_t at = 4 * static_cast<std::size_t>(word);
    return at + 4 <= bytes.size() ? formats::le_get_f32(bytes.data() + at) : 0.0f;
}

double TableRecord::f64(int word) const {
    std::size_t at = 4 * static_cast<std::size_t>(word);
    return at + 8 <= bytes.size() ? formats::le_get_f64(bytes.data() + at) : 0.0;
}

// ---------------------------------------------------------------------------
// Options and refusals of .MAS.

TableRecord mas_record(std::int32_t id) {
    TableRecord r;
    r.read(db_state.tables[kTabMas], id);
    return r;
}

namespace {

// A field read from another record would be another field's value.
void check_mas_field(const MasRecord& r, formats::db::MasField f) {
    if (f.record != r.id) internal_error(kInternalMasField, {{"field's record", f.record}, {"record read", r.id}});
}

}  // namespace

std::int32_t MasRecord::i32(formats::db::MasField f) const {
    check_mas_field(*this, f);
    return rec.i32(f.word);
}

float MasRecord::f32(formats::db::MasField f) const {
    check_mas_field(*this, f);
    return rec.f32(f.word);
}

MasRecord mas_record_of(formats::db::MasField f) { return {f.record, mas_record(f.record)}; }

void mas_read_quiet() {
    namespace mas = formats::db::mas;
    const MasRecord r2 = mas_record_of(mas::kQuiet);
    model.quiet = r2.i32(mas::kQuiet);
    fatal_state.quiet = model.quiet != 0;
}

void mas_read_quiet_and_scenario() {
    namespace mas = formats::db::mas;
    mas_read_quiet();
    const MasRecord r31 = mas_record_of(mas::kScenarioNumber);
    model.scenario_kind = r31.i32(mas::kScenarioKind);
    model.scenario_number = r31.i32(mas::kScenarioNumber);
    if (model.scenario_number != 0) progress_create_scenario_line(&model.scenario_number, &model.scenario_kind);
}

namespace {

// A feature of the master table that the solvers refuse: set when any of its
// words is non-zero.
struct Refusal {
    formats::db::MasField words[4];
    int count;
    bool structural_only;  // refused by the structural solvers only
    const char* message;
};

namespace mas = formats::db::mas;
const Refusal kRefusals[] = {
    {{mas::kReferencePlanes}, 1, false, "Analysis does not support arbitrary reference planes"},
    {{mas::kCoupling1, mas::kCoupling2}, 2, true, "Coupling is not supported"},
    {{mas::kBonding1, mas::kBonding2, mas::kBonding3, mas::kCrackBonding}, 4, false, "Bonding is not supported"},
    {{mas::kCrackElements}, 1, true, "Crack elements are not supported"},
};

}  // namespace

MasRefusals::MasRefusals(bool structural) : structural_(structural) {
    // Every record that a refusal of this solver names, in record order.
    for (const Refusal& refusal : kRefusals) {
        if (refusal.structural_only && !structural_) continue;
        for (int k = 0; k < refusal.count; ++k) {
            const std::int32_t id = refusal.words[k].record;
            bool have = false;
            for (const MasRecord& r : records_) have = have || r.id == id;
            if (!have) records_.push_back({id, TableRecord{}});
        }
    }
    std::sort(records_.begin(), records_.end(), [](const MasRecord& a, const MasRecord& b) { return a.id < b.id; });
    for (MasRecord& r : records_) r.rec = mas_record(r.id);
}

void MasRefusals::refuse() const {
    for (const Refusal& refusal : kRefusals) {
        if (refusal.structural_only && !structural_) continue;
        for (int k = 0; k < refusal.count; ++k) {
            const formats::db::MasField f = refusal.words[k];
            for (const MasRecord& r : records_)
                if (r.id == f.record && r.i32(f) != 0) fatal_error("%s", refusal.message);
        }
    }
}

void model_read_options() {
    db_open_table(db_state.tables[kTabMas]);

    // Records are read in the order 2, 31, 4, 25, 29, 30, 22, 3, 14, 16.
    namespace mas = formats::db::mas;
    mas_read_quiet_and_scenario();

    const MasRecord r4 = mas_record_of(mas::kReferenceTemperature);
    model.reference_temperature = static_cast<double>(r4.f32(mas::kReferenceTemperature));
    model.thermal_loads = r4.i32(mas::kThermalLoads);
    // The reference temperature is data only when temperatures are loads.
    if (model.thermal_loads != 0 && !std::isfinite(model.reference_temperature))
        db_error_format(db_state.tables[kTabMas]);
    model.gravity_allowed = r4.i32(mas::kGravityAllowed);
    model.rotation_allowed = r4.i32(mas::kRotationAllowed);

    const MasRecord r25 = mas_record_of(mas::kElementOrder);
    model.element_order = r25.i32(mas::kElementOrder);
    model.continuity = r25.i32(mas::kNoContinuity) == 0 ? 1 : 0;
    model.options |= static_cast<OptionWord>(r25.i32(mas::kOptionBits));

    const MasRecord r29 = mas_record_of(mas::kLoadOption1);
    const MasRecord r30 = mas_record_of(mas::kTwoSystems);
    const TableRecord r22 = mas_record(mas::kCaseRecord);
    model.active_count = 0;
    for (int k = 1; k <= kMaxLoadCases; ++k) {
        // The remainder takes the sign of the word: 11 and -3 are both active.
        model.active[k - 1] = (r22.i32(k) % 10 != 0) ? 1 : 0;
        model.active_count += model.active[k - 1];
    }
    const MasRefusals refusals(true);

    if (r29.i32(mas::kLoadOption1) != 0) fatal_error("Invalid load option. Use OstrelPlus");
    if (r30.i32(mas::kTwoSystems) != 0)
        fatal_error("A node is constrained in more than one coordinate system. Use OstrelPlus");
    if (r30.i32(mas::kLoadOption2) != 0 || r30.i32(mas::kLoadOption3) != 0)
        fatal_error("Invalid load option. Use OstrelPlus");
    if (model.active_count == 0) fatal_error("There is no active load case to solve");
    refusals.refuse();
}

// ---------------------------------------------------------------------------
// Coordinate systems.

namespace {

// Axes whose products R R^T differ from the identity by up to this much are
// orthonormal axes rounded to single precision on their way to the file
// (each entry within 6e-8 of itself): they are taken orthonormalised. Any
// larger difference is no rounding.
constexpr double kAxesSingleRounding = 1e-6;
// Up to this much they are orthonormal to double precision and taken as
// they are.
constexpr double kAxesDoubleRounding = 64 * std::numeric_limits<double>::epsilon();

// The largest entry of R R^T - I.
double axes_deviation(const double R[3][3]) {
    double worst = 0.0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const double g = R[i][0] * R[j][0] + R[i][1] * R[j][1] + R[i][2] * R[j][2];
            worst = std::max(worst, std::fabs(g - (i == j ? 1.0 : 0.0)));
        }
    return worst;
}

// The orthogonal matrix nearest to R (its polar factor, of R's handedness):
// Newton-Schulz steps R <- R (3 I - R^T R) / 2, each squaring the distance
// from orthonormal, from within kAxesSingleRounding.
void orthonormalise_axes(double R[3][3]) {
    for (int step = 0; step < 3; ++step) {
        double G[3][3], X[3][3];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) G[i][j] = R[0][i] * R[0][j] + R[1][i] * R[1][j] + R[2][i] * R[2][j];
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) {
                double s = 0.0;
                for (int k = 0; k < 3; ++k) s += R[i][k] * ((k == j ? 3.0 : 0.0) - G[k][j]);
                X[i][j] = s / 2;
            }
        std::memcpy(R, X, sizeof X);
    }
}

}  // namespace

void model_read_csys() {
    model.csys.clear();
    TableDescriptor& t = db_state.tables[kTabCsy];
    if (db_open_table(t) != 0) return;  // no table at all
    guarded_resize(model.csys, static_cast<std::size_t>(t.index_count) + 1);
    CoordSystem& global = model.csys[0];
    global.type = kCsysCartesian;
    for (int i = 0; i < 3; ++i) global.R[i][i] = 1.0;
    TableRecord r;
    for (std::int32_t id = 0; id < t.index_count; ++id) {
        CoordSystem& c = model.csys[static_cast<std::size_t>(id) + 1];
        if (!r.read(t, id)) continue;  // missing record: type 0
        c.type = r.i32(formats::db::csy::kType);
        if (c.type < 1) {
            // Stored negated with the global axes and origin; 0 stays undefined.
            c.type = -c.type;
            for (int i = 0; i < 3; ++i) c.R[i][i] = 1.0;
            continue;
        }
        // The file holds the local axes as the columns of a row-major matrix.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) c.R[j][i] = finite_f64(r, formats::db::csy::axes_word(i, j), t);
        for (int i = 0; i < 3; ++i) c.origin[i] = finite_f64(r, formats::db::csy::kOrigin + 2 * i, t);
        const double deviation = axes_deviation(c.R);
        if (deviation > kAxesSingleRounding)
            c.orthonormal = false;
        else if (deviation > kAxesDoubleRounding)
            orthonormalise_axes(c.R);
    }
    db_close_table(t);
}

namespace {

const CoordSystem& csys_checked(int k) {
    if (k < 0 || static_cast<std::size_t>(k) >= model.csys.size() ||
        model.csys[static_cast<std::size_t>(k)].type == kCsysUndefined)
        fatal_error("Coordinate system %d is referenced but not defined", k);
    // Scaled, zero or skewed axes would hold, load and turn along directions
    // that are not the system's.
    if (!model.csys[static_cast<std::size_t>(k)].orthonormal)
        fatal_error("Coordinate system %d is referenced but its axes are not orthonormal", k);
    return model.csys[static_cast<std::size_t>(k)];
}

Mat3 mat3_of(const double R[3][3]) {
    Mat3 m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m.v[3 * i + j] = R[i][j];
    return m;
}

}  // namespace

Mat3 csys_rotation_at(int k, const double* p) {
    const CoordSystem& c = csys_checked(k);
    if (c.type != kCsysSpherical && c.type != kCsysCylindrical) return mat3_of(c.R);
    double d[3] = {p[0] - c.origin[0], p[1] - c.origin[1], p[2] - c.origin[2]};
    double q[3];
    for (int i = 0; i < 3; ++i) q[i] = c.R[i][0] * d[0] + c.R[i][1] * d[1] + c.R[i][2] * d[2];
    const double x = q[0], y = q[1], z = q[2];
    const double rho = std::sqrt(x * x + y * y);
    double L[3][3];
    if (c.type == kCsysCylindrical) {
        if (rho == 0.0) return mat3_of(c.R);
        L[0][0] = x / rho;
        L[0][1] = y / rho;
        L[0][2] = 0.0;
        L[1][0] = -y / rho;
        L[1][1] = x / rho;
        L[1][2] = 0.0;
        L[2][0] = 0.0;
        L[2][1] = 0.0;
        L[2][2] = 1.0;
    } else {
        const double r = std::sqrt(rho * rho + z * z);
        if (r == 0.0) return mat3_of(c.R);
        const double s = rho / r;
        L[0][0] = x / r;
        L[0][1] = y / r;
        L[0][2] = z / r;
        if (s == 0.0) {
            L[1][0] = 0.0;
            L[1][1] = 1.0;
            L[1][2] = 0.0;
        } else {
            L[1][0] = -(y / r) / s;
            L[1][1] = (x / r) / s;
            L[1][2] = 0.0;
        }
        L[2][0] = -(z / r) * L[1][1];
        L[2][1] = (z / r) * L[1][0];
        L[2][2] = s;
    }
    Mat3 out;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) out.v[3 * i + j] = L[i][0] * c.R[0][j] + L[i][1] * c.R[1][j] + L[i][2] * c.R[2][j];
    return out;
}

Mat3 csys_rotation_at_f(int k, const float* p) {
    double q[3] = {p[0], p[1], p[2]};
    return csys_rotation_at(k, q);
}

// ---------------------------------------------------------------------------
// Element groups.

void model_read_groups() {
    model.groups.clear();
    TableDescriptor& t = db_state.tables[kTabEgr];
    if (db_open_table(t) != 0 || t.in_use <= 0) fatal_error("No element group is defined");
    guarded_resize(model.groups, static_cast<std::size_t>(t.index_count));
    TableRecord r;
    for (std::int32_t id = 0; id < t.index_count; ++id) {
        if (!r.read(t, id)) continue;
        ElementGroup& g = model.groups[static_cast<std::size_t>(id)];
        namespace egr = formats::db::egr;
        g.type = r.i32(egr::kType);
        for (int i = 0; i < egr::kOptions; ++i) g.option[i] = r.i32(egr::kFirstOption + i);
    }
    db_close_table(t);
}

// ---------------------------------------------------------------------------
// Curves.

int curve_prepare(Curve& curve) {
    curve.varies = 0;
    const std::int32_t n = curve.point_count;
    if (n <= 0) return 0;
    if (n == 1) {
        curve.points[0].slope = 0.0f;
        return 0;
    }
    for (std::int32_t i = 0; i + 1 < n; ++i) {
        CurvePoint& a = curve.points[static_cast<std::size_t>(i)];
        const CurvePoint& b = curve.points[static_cast<std::size_t>(i) + 1];
        if (!(b.x > a.x)) return -1;
        double slope = (static_cast<double>(b.y) - a.y) / (static_cast<double>(b.x) - a.x);
        a.slope = static_cast<float>(slope);
        if (a.slope != 0.0f) curve.varies = 1;
    }
    curve.points[static_cast<std::size_t>(n) - 1].slope = 0.0f;
    return 0;
}

const CurvePoint* curve_find_segment(const Curve& curve, double x) {
    const std::int32_t n = curve.point_count;
    if (n <= 0) return nullptr;
    const CurvePoint* p = curve.points.data();
    if (!(static_cast<double>(p[n - 1].x) > x)) return &p[n - 1];
    std::int32_t lo = 0, hi = n - 1;
    while (hi - lo > 1) {
        std::int32_t mid = lo + (hi - lo) / 2;
        if (static_cast<double>(p[mid].x) <= x)
            lo = mid;
        else
            hi = mid;
    }
    return &p[lo];
}

double curve_eval(const Curve& curve, double x, double* slope) {
    if (slope) *slope = 0.0;
    // A curve without points has no value; the loader refuses such curves
    // wherever a material refers to them, so this is never read past its end.
    if (curve.point_count <= 0) return 0.0;
    const CurvePoint& first = curve.points[0];
    if (!(x > static_cast<double>(first.x))) return first.y;
    const CurvePoint* s = curve_find_segment(curve, x);
    if (slope) *slope = s->slope;
    return (x - static_cast<double>(s->x)) * static_cast<double>(s->slope) + static_cast<double>(s->y);
}

namespace {

// One curve table of .ITC: curve c (1-based) is marked in the mark record and
// counted in the count record at word(c), and its point j lies at words
// word(c) (abscissa) and word(c) + 1 (value) of record id 9 + j.
void read_curve_table(TableDescriptor& t, int (*word)(int), std::vector<Curve>& curves, const char* message) {
    curves.clear();
    TableRecord marks;
    if (!marks.read(t, formats::db::itc::kMarkRecord)) return;
    int count = 0;
    for (int c = 1; c <= kMaxCurves; ++c)
        if (marks.i32(word(c)) != 0) count = c;
    if (count == 0) return;
    TableRecord counts;
    if (!counts.read(t, formats::db::itc::kCountRecord)) db_error_format(t);
    guarded_resize(curves, static_cast<std::size_t>(count));
    std::int32_t most = 0;
    for (int c = 1; c <= count; ++c) {
        if (marks.i32(word(c)) == 0) continue;
        std::int32_t n = counts.i32(word(c));
        // A defined curve needs at least one point; its points lie in records
        // 10 .. 9 + n, so a count beyond the table cannot be real.
        if (n < 1) fatal_error(message, c);
        if (n > t.index_count - 9) db_error_format(t);
        curves[static_cast<std::size_t>(c) - 1].point_count = n;
        guarded_resize(curves[static_cast<std::size_t>(c) - 1].points, static_cast<std::size_t>(n));
        if (n > most) most = n;
    }
    TableRecord pts;
    for (std::int32_t j = 1; j <= most; ++j) {
        if (!pts.read(t, formats::db::itc::kFirstPointRecord - 1 + j)) db_error_format(t);
        for (int c = 1; c <= count; ++c) {
            Curve& cv = curves[static_cast<std::size_t>(c) - 1];
            if (cv.point_count < j) continue;
            CurvePoint& p = cv.points[static_cast<std::size_t>(j) - 1];
            p.x = finite_f32(pts, word(c), t);
            p.y = finite_f32(pts, word(c) + 1, t);
        }
    }
    for (int c = 1; c <= count; ++c)
        if (curve_prepare(curves[static_cast<std::size_t>(c) - 1]) != 0) fatal_error(message, c);
}

}  // namespace

void model_read_curves() { model_read_curve_tables(false); }

void model_read_curve_tables(bool with_time_curves) {
    model.curves.clear();
    model.time_curves.clear();
    TableDescriptor& t = db_state.tables[kTabItc];
    if (db_open_table(t) != 0) return;
    read_curve_table(t, formats::db::itc::temperature_word, model.curves, "Invalid temperature curve %d");
    if (with_time_curves) read_curve_table(t, formats::db::itc::time_word, model.time_curves, "Invalid time curve %d");
    db_close_table(t);
}

// ---------------------------------------------------------------------------
// Materials and real constants.

void model_read_materials() {
    model.materials.clear();
    model.real_constants.clear();
    TableDescriptor& mat = db_state.tables[kTabMat];
    TableRecord r;
    if (db_open_table(mat) == 0) {
        guarded_resize(model.materials, static_cast<std::size_t>(mat.index_count));
        for (std::int32_t id = 0; id < mat.index_count; ++id) {
            if (!r.read(mat, id)) continue;  // missing record: all-zero set
            MaterialSet& m = model.materials[static_cast<std::size_t>(id)];
            for (int k = 0; k < kMaterialTriplets; ++k) {
                const int w = formats::db::mat::triplet_word(k);
                m.triplet[k].value = finite_f32(r, w, mat);
                check_material_value(m.triplet[k].value, id + 1);
                m.triplet[k].curve = temperature_curve_index(r.i32(w + 1));
                m.triplet[k].curve2 = unused_curve_index(r.i32(w + 2));
            }
            // Direction groups: a zero second or third value takes the first's triplet.
            for (int g = 0; g < 12; g += 3)
                for (int k = 1; k < 3; ++k)
                    if (m.triplet[g + k].value == 0.0f) m.triplet[g + k] = m.triplet[g];
            // A value that depends on a curve inside the curve table needs a
            // curve with points; one without would be evaluated past its end.
            for (int k = 0; k < kMaterialTriplets; ++k) {
                const MaterialTriplet& tr = m.triplet[k];
                if (tr.value == 0.0f || tr.curve < 0 || static_cast<std::size_t>(tr.curve) >= model.curves.size())
                    continue;
                if (model.curves[static_cast<std::size_t>(tr.curve)].point_count <= 0)
                    fatal_error("Invalid temperature curve %d", tr.curve + 1);
            }
        }
        db_close_table(mat);
    }
    TableDescriptor& rlc = db_state.tables[kTabRlc];
    if (db_open_table(rlc) == 0) {
        guarded_resize(model.real_constants, static_cast<std::size_t>(rlc.index_count));
        namespace rl = formats::db::rlc;
        const std::int32_t room = rlc.record_size / 4 - rl::kFirstValue;  // values to the record's end
        for (std::int32_t id = 0; id < rlc.index_count; ++id) {
            if (!r.read(rlc, id)) continue;
            RealConstantSet& s = model.real_constants[static_cast<std::size_t>(id)];
            std::int32_t n = r.i32(rl::kCount);
            if (n > room) db_error_format(rlc);
            s.count = n;
            if (n > 0) {
                guarded_resize(s.values, static_cast<std::size_t>(n));
                for (std::int32_t k = 0; k < n; ++k) {
                    s.values[static_cast<std::size_t>(k)] = finite_f32(r, rl::kFirstValue + k, rlc);
                    check_real_constant_value(s.values[static_cast<std::size_t>(k)], id + 1);
                }
            }
        }
        db_close_table(rlc);
    }
}

// ---------------------------------------------------------------------------
// The loading phase.

void model_load() {
    progress_set_caption("Loading the data base");
    progress_set_fraction(0.0);
    if (model.hooks.read_options)
        model.hooks.read_options();
    else
        model_read_options();
    model_read_csys();
    model_read_groups();
    model_read_curves();
    model_read_materials();
    model.available_memory = mem_status(nullptr)->figure[0];

    progress_set_range(0.0, 0.4);
    model_read_nodes();
    progress_set_range(0.4, 0.9);
    model_read_elements();

    progress_show_model_size(model.active_count, model.element_count, model.corner_count);
    report_open();
    debug_checkpoint(0);

    progress_set_range(0.9, 1.0);
    if (model.hooks.sparse_setup) {
        const SparseCounts counts = model.hooks.sparse_setup();
        model.first_block_rows = counts.first_block_rows;
        model.system_node_count = counts.system_node_count;
        model.element_order = counts.element_order;
    }
    swap_save_model();

    const int per_node = model_dof_per_node(model.model_kind);
    progress_show_dof(model.element_count, model.corner_count, per_node * model.system_node_count);
    progress_set_fraction(1.0);
}

}  // namespace frame
