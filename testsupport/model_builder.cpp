// Typed problem-database builder: each setter writes its fields at the words
// the database schema names. Tables take their record size from the schema and
// their capacity from the highest record written.
#include "testsupport/model_builder.h"

namespace testsupport {

namespace db = formats::db;

namespace {

// A negative argument would wrap to a value near 2^32, so record numbers, set numbers and word
// offsets passed through here must not be negative.
std::uint32_t u(int v) { return static_cast<std::uint32_t>(v); }
// Records hold 32-bit reals, so every double given to an f32 field is rounded: 0.3 comes back as
// the nearest float, and a comparison against the double needs a tolerance.
float f(double v) { return static_cast<float>(v); }
// The schema counts master records from 0, the table builder from 1, hence the + 1. Code that
// reaches the master table directly has to make the same shift.
std::uint32_t mas_number(db::MasField fld) { return u(fld.record) + 1; }

}  // namespace

// Calling record() for its side effect is enough: an absent record is created with zero words
// after its number, and an existing one keeps its contents.
void add_present_master_records(TableBuilder& mas) {
    for (std::int32_t id : db::mas::kPresentRecords) mas.record(u(id) + 1);
}

// The master table is made here, with capacity 0, so a later table() call that gives it a capacity
// comes too late to have an effect. Load case 1 starts active; a test that wants it off writes
// case_word(1, 0).
ModelBuilder::ModelBuilder(std::string dir, std::string name) : pb_(std::move(dir), std::move(name)) {
    add_present_master_records(mas());
    active(1);
}

// Nearly every setter comes through here and so makes its table with capacity 0 if it is the first
// to touch it. A caller that wants a fixed capacity must call the other overload before any such
// setter.
TableBuilder& ModelBuilder::table(const db::Table& t) { return table(t, 0); }

TableBuilder& ModelBuilder::table(const db::Table& t, std::uint32_t max_records) {
    return pb_.table(t.ext, u(t.words()), max_records);
}

ModelBuilder& ModelBuilder::mas_i32(db::MasField fld, std::int32_t v) {
    mas().set_i32(mas_number(fld), u(fld.word), v);
    return *this;
}

ModelBuilder& ModelBuilder::mas_f32(db::MasField fld, double v) {
    mas().set_f32(mas_number(fld), u(fld.word), f(v));
    return *this;
}

// The case number is itself the word index, so c starts at 1: word 0 holds the record's number and
// would be overwritten by c = 0.
ModelBuilder& ModelBuilder::case_word(int c, std::int32_t word) {
    mas().set_i32(u(db::mas::kCaseRecord) + 1, u(c), word);
    return *this;
}

ModelBuilder& ModelBuilder::thermal_loads(double reference_temperature) {
    mas_i32(db::mas::kThermalLoads, 1);
    return mas_f32(db::mas::kReferenceTemperature, reference_temperature);
}

ModelBuilder& ModelBuilder::gravity_allowed() { return mas_i32(db::mas::kGravityAllowed, 1); }
ModelBuilder& ModelBuilder::rotation_allowed() { return mas_i32(db::mas::kRotationAllowed, 1); }
ModelBuilder& ModelBuilder::element_order(int order) { return mas_i32(db::mas::kElementOrder, order); }
// The cast keeps the bit pattern, so a mask with bit 31 set is stored unchanged although it passes
// through a negative integer.
ModelBuilder& ModelBuilder::option_bits(std::uint32_t bits) {
    return mas_i32(db::mas::kOptionBits, static_cast<std::int32_t>(bits));
}
ModelBuilder& ModelBuilder::quiet() { return mas_i32(db::mas::kQuiet, 1); }

ModelBuilder& ModelBuilder::node(std::uint32_t n, double x, double y, double z) {
    table(db::kNod).set_f32(n, db::nod::kX, f(x)).set_f32(n, db::nod::kY, f(y)).set_f32(n, db::nod::kZ, f(z));
    return *this;
}

// Only the words named here are written. Giving an element again with fewer nodes lowers the count
// but leaves the old node numbers in the words behind it.
ModelBuilder& ModelBuilder::element(std::uint32_t e, int group, ElementClass cls, const std::vector<int>& nodes,
                                    int material, int real_set, int csys) {
    auto& t = table(db::kEle);
    t.set_i32(e, db::ele::kGroup, group).set_i32(e, db::ele::kMaterial, material);
    t.set_i32(e, db::ele::kRealSet, real_set).set_i32(e, db::ele::kNodeCount, static_cast<std::int32_t>(nodes.size()));
    for (std::size_t i = 0; i < nodes.size(); ++i) t.set_i32(e, db::ele::kFirstNode + u(static_cast<int>(i)), nodes[i]);
    t.set_i32(e, db::ele::kClass, cls.element_class).set_i32(e, db::ele::kCornerClass, cls.corner_class);
    t.set_i32(e, db::ele::kCsys, csys);
    return *this;
}

// The planar argument is stored as option 3, and its default 0 is written too. A group_option(g,
// 3, ...) call must therefore come after group(), or it is reset.
ModelBuilder& ModelBuilder::group(int g, int type, int planar) {
    table(db::kEgr).set_i32(u(g), db::egr::kType, type);
    return group_option(g, 3, planar);
}

// Options count from 1 while their words start at kFirstOption, so option 3 lies at kFirstOption +
// 2.
ModelBuilder& ModelBuilder::group_option(int g, int option, std::int32_t value) {
    table(db::kEgr).set_i32(u(g), u(db::egr::kFirstOption + option - 1), value);
    return *this;
}

ModelBuilder& ModelBuilder::material(int m, const Material& p) {
    // Creates the record up front, so that a material whose constants are all 0 still exists in
    // the table.
    table(db::kMat).record(u(m));
    const std::pair<int, double> values[] = {{db::mat::kYoung, p.young},
                                             {db::mat::kPoisson, p.poisson},
                                             {db::mat::kExpansion, p.expansion},
                                             {db::mat::kDensity, p.density},
                                             {db::mat::kSpecificHeat, p.specific_heat},
                                             {db::mat::kConductivity, p.conductivity}};
    // Zeros are skipped, so a second call cannot clear a constant set earlier; material_triplet
    // with value 0 does that.
    for (const auto& [t, v] : values)
        if (v != 0.0) material_triplet(m, t, v);
    return *this;
}

// A triplet is three consecutive words: value, first curve, second curve. Both curve words are
// written on each call, so setting a value again without naming its curve drops the curve given
// before, also when the call comes from material().
ModelBuilder& ModelBuilder::material_triplet(int m, int t, double value, int curve, int curve2) {
    const std::uint32_t w = u(db::mat::triplet_word(t));
    table(db::kMat).set_f32(u(m), w, f(value)).set_i32(u(m), w + 1, curve).set_i32(u(m), w + 2, curve2);
    return *this;
}

// The count tells how many values belong to the set. A shorter list given later leaves the old
// values in place beyond the new count.
ModelBuilder& ModelBuilder::real_constants(int set, const std::vector<double>& values) {
    auto& t = table(db::kRlc);
    t.set_i32(u(set), db::rlc::kCount, static_cast<std::int32_t>(values.size()));
    for (std::size_t k = 0; k < values.size(); ++k)
        t.set_f32(u(set), db::rlc::kFirstValue + u(static_cast<int>(k)), f(values[k]));
    return *this;
}

// The axes are stored as given, without normalising them or checking that they are perpendicular.
// Component r of axis c goes to row r, column c: with axes[0] = (0, 1, 0) the 1 lands in row 1,
// column 0.
ModelBuilder& ModelBuilder::csys(int k, int type, const std::array<Vec3d, 3>& axes, const Vec3d& origin) {
    auto& t = table(db::kCsy);
    t.set_i32(u(k), db::csy::kType, type);
    // The file holds the local axes as the columns of a row-major matrix.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            t.set_f64(u(k), u(db::csy::axes_word(r, c)),
                      axes[static_cast<std::size_t>(c)][static_cast<std::size_t>(r)]);
    // Each component is an f64 filling two words, hence the step of 2 per component.
    for (int i = 0; i < 3; ++i) t.set_f64(u(k), u(db::csy::kOrigin + 2 * i), origin[static_cast<std::size_t>(i)]);
    return *this;
}

// A curve runs down the table: its mark, its count and then one point per record, all at the same
// word offset. Other curves use other offsets in the same records, so each added point needs one
// more record of capacity, not a wider record. Rewriting a curve with fewer points leaves the old
// ones beyond the count.
ModelBuilder& ModelBuilder::curve(const std::vector<std::pair<double, double>>& points, int first_word) {
    auto& t = table(db::kItc);
    const std::uint32_t w = u(first_word);
    t.set_i32(u(db::itc::kMarkRecord) + 1, w, 1);
    t.set_i32(u(db::itc::kCountRecord) + 1, w, static_cast<std::int32_t>(points.size()));
    // Point j (1-based) lies in record id 9 + j: record number 10 + j.
    for (std::size_t j = 0; j < points.size(); ++j) {
        // This j starts at 0, one less than the j of the comment above, so the first point goes to
        // record kFirstPointRecord + 1.
        const std::uint32_t number = u(db::itc::kFirstPointRecord) + 1 + u(static_cast<int>(j));
        t.set_f32(number, w, f(points[j].first)).set_f32(number, w + 1, f(points[j].second));
    }
    return *this;
}

ModelBuilder& ModelBuilder::temperature_curve(int c, const std::vector<std::pair<double, double>>& points) {
    return curve(points, db::itc::temperature_word(c));
}

ModelBuilder& ModelBuilder::time_curve(int c, const std::vector<std::pair<double, double>>& points) {
    return curve(points, db::itc::time_word(c));
}

// Digit 0 is the units digit. The digit becomes 1 only if it was 0, so repeated calls do not carry
// into the next place: code 101 with k = 1 gives p = 10, 101 / 10 % 10 = 0 and thus 111, and a
// second call leaves 111. A power of ten must fit 32 signed bits, which limits k to 9.
void ModelBuilder::set_digit(TableBuilder& t, std::uint32_t number, int word, int k) {
    std::int32_t code = static_cast<std::int32_t>(t.get_u32(number, u(word)));
    std::int32_t p = 1;
    for (int i = 0; i < k; ++i) p *= 10;
    if (code / p % 10 == 0) code += p;
    t.set_i32(number, u(word), code);
}

// The code replaces the whole word, unlike the loads, whose digits accumulate: a second support on
// a node must repeat the directions of the first. All six prescribed values are written, whether
// or not their digit is set.
ModelBuilder& ModelBuilder::support(std::uint32_t n, int code, const Vec3d& translation, int csys,
                                    const Vec3d& rotation) {
    auto& t = table(db::kDsp);
    t.set_i32(n, db::dsp::kCsys, csys).set_i32(n, db::dsp::kCode, code);
    for (int k = 0; k < 3; ++k) {
        t.set_f32(n, u(db::dsp::kTranslation + k), f(translation[static_cast<std::size_t>(k)]));
        t.set_f32(n, u(db::dsp::kRotation + k), f(rotation[static_cast<std::size_t>(k)]));
    }
    return *this;
}

// All three direction digits are set, including those of zero components. The block of a load case
// has one system word shared by force() and moment(), so on the same node and case the later call
// decides the system for both.
ModelBuilder& ModelBuilder::force(std::uint32_t n, const Vec3d& v, int c, int csys) {
    auto& t = table(db::kLod);
    const int b = db::lod::block(c - 1);
    t.set_i32(n, u(b + db::lod::kCsys), csys);
    for (int k = 0; k < 3; ++k) {
        set_digit(t, n, b + db::lod::kFlags, k);
        t.set_f32(n, u(b + db::lod::kForce + k), f(v[static_cast<std::size_t>(k)]));
    }
    return *this;
}

// Uses digits 3 to 5 of the flag word whose digits 0 to 2 belong to force(), so the two can be
// combined on a node in either order.
ModelBuilder& ModelBuilder::moment(std::uint32_t n, const Vec3d& m, int c, int csys) {
    auto& t = table(db::kLod);
    const int b = db::lod::block(c - 1);
    t.set_i32(n, u(b + db::lod::kCsys), csys);
    for (int k = 0; k < 3; ++k) {
        set_digit(t, n, b + db::lod::kFlags, k + 3);
        t.set_f32(n, u(b + db::lod::kMoment + k), f(m[static_cast<std::size_t>(k)]));
    }
    return *this;
}

ModelBuilder& ModelBuilder::temperature(std::uint32_t n, double temp, int c) {
    auto& t = table(db::kLod);
    const int b = db::lod::block(c - 1);
    set_digit(t, n, b + db::lod::kFlags, db::lod::kTemperatureDigit);
    t.set_f32(n, u(b + db::lod::kTemperature), f(temp));
    return *this;
}

// The word is not shifted by a load case block, so a node has one time curve for all its sets.
ModelBuilder& ModelBuilder::temperature_time_curve(std::uint32_t n, int curve) {
    table(db::kLod).set_i32(n, db::lod::kTimeCurve, curve);
    return *this;
}

// Face k owns decimal digit k of the code, and here the digit is replaced, not just switched on as
// in set_digit. With code 40, face 1 and digit 2: p = 10, the old digit is 4, and 40 + (2 - 4) *
// 10 = 20. The system word is shared by all faces of the element in that case, so the last call
// decides it.
ModelBuilder& ModelBuilder::pressure(std::uint32_t e, int face, int digit, double value, int c, int csys) {
    auto& t = table(db::kPsr);
    const int b = db::psr::block(c - 1);
    std::int32_t code = static_cast<std::int32_t>(t.get_u32(e, u(b + db::psr::kFaceCode)));
    std::int32_t p = 1;
    for (int i = 0; i < face; ++i) p *= 10;
    code += (digit - code / p % 10) * p;
    t.set_i32(e, u(b + db::psr::kFaceCode), code);
    t.set_f32(e, u(b + db::psr::kValue + face), f(value));
    t.set_i32(e, u(b + db::psr::kCsys), csys);
    return *this;
}

// Gravity is vector 0 of the case record and flag digit 0. The run option set by gravity_allowed()
// is a separate master field that this call does not touch.
ModelBuilder& ModelBuilder::gravity(int c, const Vec3d& a) {
    auto& t = table(db::kIlc);
    set_digit(t, u(c), db::ilc::kFlags, 0);
    for (int k = 0; k < 3; ++k) t.set_f32(u(c), u(db::ilc::kVectors + k), f(a[static_cast<std::size_t>(k)]));
    return *this;
}

// Vector v starts 3 * v words into the vector area, so v = 1 follows gravity directly and v = 0
// would overwrite it. The vectors share one flag digit; setting one of them flags them all.
ModelBuilder& ModelBuilder::rotation_vector(int c, int v, const Vec3d& value) {
    auto& t = table(db::kIlc);
    set_digit(t, u(c), db::ilc::kFlags, 1);
    for (int k = 0; k < 3; ++k)
        t.set_f32(u(c), u(db::ilc::kVectors + 3 * v + k), f(value[static_cast<std::size_t>(k)]));
    return *this;
}

ModelBuilder& ModelBuilder::thermal_step(int c, int step) {
    table(db::kIlc).set_i32(u(c), db::ilc::kThermalStep, step);
    return *this;
}

// Every field is written, defaults included. The element order here is a separate field from the
// one element_order() sets.
ModelBuilder& ModelBuilder::frequency_options(const FrequencyOptions& o) {
    mas_i32(db::mas::kModeCount, o.modes);
    mas_f32(db::mas::kUpperFrequency, o.upper_limit);
    mas_i32(db::mas::kFreqElementOrder, o.element_order);
    mas_i32(db::mas::kFreqNoContinuity, o.no_continuity ? 1 : 0);
    return mas_i32(db::mas::kFreqOptionBits, static_cast<std::int32_t>(o.option_bits));
}

// Refers to the real-constant set by number without creating it; real_constants() has to supply
// it. Note that element() takes the material before the set, the reverse of this signature.
ModelBuilder& ModelBuilder::mass(std::uint32_t e, int group, int node, int real_set, int material) {
    return element(e, group, kPointClass, {node}, material, real_set);
}

// Writes every field of the struct, so values put into these fields earlier through mas_i32 or
// mas_f32 are lost; such overrides must follow the last call.
ModelBuilder& ModelBuilder::thermal_options(const ThermalOptions& o) {
    namespace mas = db::mas;
    // Analysis type: bit 0 set for a steady-state run; never 0, which would
    // stand for the defaults.
    mas_i32(mas::kAnalysisType, o.transient ? 2 : 3);
    mas_i32(mas::kThermalOrder, o.element_order);
    mas_f32(mas::kTolerance, o.tolerance);
    mas_i32(mas::kMaxIterations, o.max_iterations);
    // The stored flag is the inverse of the option: 0 means lumped, 1 not lumped.
    mas_i32(mas::kCapacity, o.lumped ? 0 : 1);
    mas_f32(mas::kStartTime, o.start_time);
    mas_f32(mas::kFinalTime, o.final_time);
    mas_f32(mas::kTimeIncrement, o.time_increment);
    mas_f32(mas::kInitialTemperature, o.initial_temperature);
    mas_i32(mas::kPrintInterval, o.print_interval);
    mas_i32(mas::kSaveInterval, o.save_interval);
    mas_i32(mas::kFluxOutput, o.flux_output ? 1 : 0);
    mas_i32(mas::kRestart, o.restart ? 1 : 0);
    mas_f32(mas::kStefanBoltzmann, o.stefan_boltzmann);
    mas_f32(mas::kAbsoluteOffset, o.absolute_offset);
    return mas_i32(mas::kThermalLoadSet, o.load_set);
}

// Faces count from 0 and index both the flag digit and the value words. Convection, flux and
// radiation have flag words of their own, so one face can carry all three.
ModelBuilder& ModelBuilder::convection(std::uint32_t e, int face, double film, double ambient) {
    auto& t = table(db::kEpr);
    set_digit(t, e, db::epr::kConvectionFlags, face);
    t.set_f32(e, u(db::epr::kFilm + face), f(film)).set_f32(e, u(db::epr::kConvectionAmbient + face), f(ambient));
    return *this;
}

// The face is flagged even when q is 0. Calling again replaces the value and leaves the flag as it
// is.
ModelBuilder& ModelBuilder::flux(std::uint32_t e, int face, double q) {
    auto& t = table(db::kEpr);
    set_digit(t, e, db::epr::kFluxFlags, face);
    t.set_f32(e, u(db::epr::kFlux + face), f(q));
    return *this;
}

ModelBuilder& ModelBuilder::radiation(std::uint32_t e, int face, double ambient, double factor1, double factor2) {
    auto& t = table(db::kEpr);
    set_digit(t, e, db::epr::kRadiationFlags, face);
    t.set_f32(e, u(db::epr::kRadiationAmbient + face), f(ambient));
    t.set_f32(e, u(db::epr::kRadiationFactor1 + face), f(factor1));
    t.set_f32(e, u(db::epr::kRadiationFactor2 + face), f(factor2));
    return *this;
}

// Generation has no flag digit, so a value of 0 looks the same as one never set.
ModelBuilder& ModelBuilder::heat_generation(std::uint32_t e, double q) {
    table(db::kEpr).set_f32(e, db::epr::kGeneration, f(q));
    return *this;
}

// Sources share the table of the supports. On a node without a support the new record has
// constraint code 0, and on a supported node the support words stay as they are.
ModelBuilder& ModelBuilder::heat_source(std::uint32_t n, double q) {
    table(db::kDsp).set_f32(n, db::dsp::kHeatSource, f(q));
    return *this;
}

ModelBuilder& ModelBuilder::initial_temperature(std::uint32_t n, double t) {
    table(db::kIni).set_f32(n, db::ini::kTemperature, f(t));
    return *this;
}

void build_unit_cube(ModelBuilder& b) {
    for (std::uint32_t n = 1; n <= 8; ++n) b.node(n, n % 2, (n - 1) / 2 % 2, (n - 1) / 4);
    b.group(1, 45);
    b.material(1, {.young = 2.0e5, .poisson = 0.3, .expansion = 1e-5, .density = 1.0});
    b.element(1, 1, kHexahedronClass, {1, 2, 4, 3, 5, 6, 8, 7});
    // Code 111 constrains the three translations. Nodes 1 to 4 are the layer at z = 0, because (n
    // - 1) / 4 is an integer division; nodes 5 to 8, at z = 1, share a total force of 4.
    for (std::uint32_t n = 1; n <= 4; ++n) b.support(n, 111);
    for (std::uint32_t n = 5; n <= 8; ++n) b.force(n, {0, 0, 1});
}

// Numbers run along i first, then j, then k, starting at 1. For n = 2, (1, 2, 0) gives 1 + 1 + 3 *
// 2 = 8 and (0, 0, 1) gives 1 + 9 = 10. The largest number is (n + 1)^3, which overflows the int
// arithmetic from n = 1290 on.
std::uint32_t block_node(int n, int i, int j, int k) {
    return static_cast<std::uint32_t>(1 + i + (n + 1) * (j + (n + 1) * k));
}

// Elements are numbered in the same i, j, k order, so element (i, j, k) is 1 + i + n * (j + n *
// k). Its nodes go round the face at k and then round the one at k + 1 in the same sense: for n =
// 2, element 1 has nodes 1, 2, 5, 4, 10, 11, 14, 13. With n = 0 there is one node and no element.
void build_hexahedron_block(ModelBuilder& b, int n) {
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) b.node(block_node(n, i, j, k), i, j, k);
    auto id = [n](int i, int j, int k) { return static_cast<int>(block_node(n, i, j, k)); };
    std::uint32_t e = 0;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i)
                b.element(++e, 1, kHexahedronClass,
                          {id(i, j, k), id(i + 1, j, k), id(i + 1, j + 1, k), id(i, j + 1, k), id(i, j, k + 1),
                           id(i + 1, j, k + 1), id(i + 1, j + 1, k + 1), id(i, j + 1, k + 1)});
}

void build_point_masses(ModelBuilder& b, const std::vector<PointMass>& nodes) {
    constexpr int kSpringType = 18, kMassType = 21;
    b.material(1, {.young = 1.0, .poisson = 0.3});
    // The third argument is stored as option 3 of the group and picks the spring's axis: 1, 2, 3
    // for x, y, z.
    for (int a = 0; a < 3; ++a) b.group(1 + a, kSpringType, 1 + a);
    b.group(4, kMassType);
    // The two counters advance together, so each element uses the real-constant set of its own
    // number. Node n takes four of each: node 2 has springs 5, 6, 7 and mass 8.
    std::uint32_t e = 1;
    int set = 1;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const int n = static_cast<int>(i) + 1;
        b.node(static_cast<std::uint32_t>(n), static_cast<double>(i), 0, 0);
        for (int a = 0; a < 3; ++a) {
            b.real_constants(set, {nodes[i].k[static_cast<std::size_t>(a)]});
            b.element(e++, 1 + a, kPointClass, {n}, 1, set++);
        }
        b.real_constants(set, {nodes[i].mass});
        b.mass(e++, 4, n, set++);
    }
}

}  // namespace testsupport
