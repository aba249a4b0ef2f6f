// Element groups, real-constant conversion by ANSYS element number and beam
// orientation nodes. Deck values are read through bounds-checked accessors, so
// counts and layer numbers from the deck never index outside the arrays.
#include "translate/geo/analysis.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <map>
#include <utility>

#include "translate/geo/families.h"
#include "translate/shell/model_store.h"
#include "translate/shell/utility.h"

namespace geo {

using namespace shell;

namespace {

constexpr std::int32_t kGroupLimit = 5000;  // records of .EG1
constexpr int kPositions = 156;             // value positions of a .RLC record

std::int32_t gi(GeoState& g, int t, std::int32_t r, int f) { return store_get_int(*g.store, t, r, f); }
float gr(GeoState& g, int t, std::int32_t r, int f) { return store_get_real(*g.store, t, r, f); }
void pi(GeoState& g, int t, std::int32_t r, int f, std::int32_t v) { store_put_int(*g.store, t, r, f, v); }
void pr(GeoState& g, int t, std::int32_t r, int f, float v) { store_put_real(*g.store, t, r, f, v); }

// The cache starts as (empty value, position 0), so a first look-up of the
// empty value (set 0: no set) gives 0 and is not appended.
template <class T>
std::int32_t find_or_add(CachedList<T>& list, const T& value) {
    if (value == list.cached) return list.cached_position;
    list.cached = value;
    auto it = std::find(list.items.begin(), list.items.end(), value);
    if (it != list.items.end()) {
        list.cached_position = static_cast<std::int32_t>(it - list.items.begin()) + 1;
    } else {
        list.items.push_back(value);
        list.cached_position = static_cast<std::int32_t>(list.items.size());
    }
    return list.cached_position;
}

}  // namespace

void geo_reset(GeoState& g) {
    g.groups.clear();
    g.ints.clear();
    g.materials.clear();
    g.constants.clear();
    g.group_elements.clear();
    g.group_family.clear();
    g.highest_node = g.orientation_nodes = 0;
    g.orientation.clear();
    g.left_out = 0;
    g.unoriented = 0;
}

std::int32_t group_key_index(GeoState& g, std::int32_t type, std::int32_t real, std::int32_t shape) {
    const GroupKey key{real, type, shape};
    if (g.groups.cached_position != 0 && key == g.groups.cached) return g.groups.cached_position;
    auto it = std::find(g.groups.items.begin(), g.groups.items.end(), key);
    if (it == g.groups.items.end() && static_cast<std::int32_t>(g.groups.items.size()) >= kGroupLimit) return 0;
    return find_or_add(g.groups, key);
}

std::int32_t list_find_or_add_int(GeoState& g, std::int32_t value) { return find_or_add(g.ints, value); }

std::int32_t list_find_cached(GeoState& g, std::int32_t material) {
    // A first look-up of 0 meets the empty cache: position 0.
    if (material == g.materials.cached) return g.materials.cached_position;
    g.materials.cached = material;
    std::int32_t pos = 0;
    for (std::size_t i = 0; i < g.materials.items.size(); ++i)
        if (g.materials.items[i] == material) pos = static_cast<std::int32_t>(i) + 1;
    if (pos == 0) {
        g.materials.items.push_back(material);
        pos = static_cast<std::int32_t>(g.materials.items.size());
    }
    g.materials.cached_position = pos;
    return pos;
}

float avg_nonzero4(const float* a) {
    float sum = 0.0f;
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        sum += a[i];
        if (a[i] != 0.0f) ++n;
    }
    return n == 0 ? 0.0f : sum / static_cast<float>(n);
}

// ---------------------------------------------------------------- conversion

namespace {

// One set's conversion in progress. The deck's constants A1, A2 .. and the
// suite's constants R1 .. R156 being built are 1-based: positions outside the
// record read 0 and are not written. The count starts as the set's own count
// ("kept") and most families replace it.
struct ConstantWork {
    GeoState& g;
    const std::vector<float>& a;
    const std::int32_t* k;  // key options K1 .. K8 at k[1] .. k[8]
    Conversion& c;
    std::int64_t count;
    std::vector<float> r = std::vector<float>(kPositions + 1, 0.0f);

    float deck(std::int64_t i) const {
        return i >= 1 && i <= static_cast<std::int64_t>(a.size()) ? a[static_cast<std::size_t>(i - 1)] : 0.0f;
    }
    void put(std::int64_t i, float v) {
        if (i >= 1 && i <= kPositions) r[static_cast<std::size_t>(i)] = v;
    }
    // R(to) = A(from) for each pair.
    void copy(std::initializer_list<std::pair<int, int>> pairs) {
        for (const auto& [to, from] : pairs) put(to, deck(from));
    }
    int key(int i) const { return k[i]; }
    std::int32_t& option(int i) { return c.options[i]; }
    // Key option 3 as the plane option, where 3 counts as 0.
    int plane_key() const { return k[3] == 3 ? 0 : k[3]; }
    // R1 = the average of the non-zero values among A1 .. A4.
    float put_average_thickness() {
        const float a4[4] = {deck(1), deck(2), deck(3), deck(4)};
        const float t = avg_nonzero4(a4);
        put(1, t);
        return t;
    }
};

// Layer counts from the deck, limited to what fits the record.
std::int64_t layer_count(float v, std::int64_t most) {
    const double t = std::trunc(static_cast<double>(v));
    if (!(t > 0.0)) return 0;
    return static_cast<std::int64_t>(std::min<double>(t, static_cast<double>(most)));
}

// Spars (LINK1, LINK8; also numbers outside 1 .. 150): area and initial strain.
void spar(ConstantWork& w) {
    w.count = w.deck(2) != 0.0f ? 4 : 1;
    w.copy({{1, 1}, {4, 2}});
}

// Plane elements with a thickness (2, 42, 141, 146).
void plane_with_thickness(ConstantWork& w) {
    if (w.deck(1) != 0.0f) w.count = 1;
    w.copy({{1, 1}});
    w.option(3) = w.plane_key();
}

void beam_2d(ConstantWork& w) {  // BEAM3
    w.count = w.deck(4) != 0.0f ? 6 : 3;
    w.copy({{1, 1}, {2, 2}, {3, 3}, {6, 4}});
}

// BEAM4: ratios above 1 are taken as 1.
void beam_3d(ConstantWork& w) {
    w.count = (w.deck(6) != 0.0f || w.deck(8) != 0.0f || w.deck(9) != 0.0f) ? 13 : 5;
    w.copy({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {8, 8}});
    w.put(9, w.deck(9) > 1.0f ? 1.0f : w.deck(9));
    w.put(10, w.deck(10) > 1.0f ? 1.0f : w.deck(10));
}

void coupled_field_solid(ConstantWork& w) {  // SOLID5
    w.count = 0;
    if (w.key(1) == 10) w.c.family = 25;
}

void tension_link(ConstantWork& w) {  // LINK10
    spar(w);
    if (w.key(3) == 0) w.option(5) = 4;
}

void gap_2d(ConstantWork& w) {  // CONTAC12
    w.count = 3;
    w.copy({{1, 3}, {2, 5}, {3, 2}});
    w.option(1) = w.key(1);
}

void coupled_field_plane(ConstantWork& w) {  // PLANE13
    w.count = 0;
    w.option(3) = w.key(3);
    if (w.key(1) == 6) w.c.family = 24;
}

void spring_damper(ConstantWork& w) {  // COMBIN14
    w.count = w.deck(2) != 0.0f ? 2 : 1;
    w.copy({{1, 1}, {2, 2}});
    w.option(1) = w.key(3);
    w.option(2) = 2;
    w.option(3) = w.key(2);
}

void fluid_15(ConstantWork& w) {  // FLUID15
    w.count = 0;
    w.option(1) = w.key(3);
}

void straight_pipe(ConstantWork& w) {  // PIPE16, PIPE20
    w.count = 2;
    w.copy({{1, 1}, {2, 2}});
}

// PIPE17: three branches of six; a zero fifth value takes the sixth.
void pipe_tee(ConstantWork& w) {
    w.count = 18;
    for (int i = 0; i < 3; ++i) {
        w.copy({{6 * i + 1, 6 * i + 1}, {6 * i + 2, 6 * i + 2}, {6 * i + 4, 6 * i + 4}, {6 * i + 6, 6 * i + 3}});
        w.put(6 * i + 5, w.deck(6 * i + 5) != 0.0f ? w.deck(6 * i + 5) : w.deck(6 * i + 6));
    }
}

void curved_pipe(ConstantWork& w) {  // PIPE18, PIPE60
    w.count = 4;
    w.copy({{1, 1}, {2, 2}, {4, 3}});
}

void mass_3d(ConstantWork& w) {  // MASS21
    w.count = 6;
    w.copy({{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}});
}

void plastic_beam_2d(ConstantWork& w) {  // BEAM23
    w.count = 6;
    w.copy({{1, 1}, {2, 2}, {3, 3}});
    w.option(5) = 1;
    w.option(6) = 1;
}

void thin_walled_beam(ConstantWork& w) {  // BEAM24
    w.count = 0;
    w.option(6) = 1;
}

void no_constants(ConstantWork& w) { w.count = 0; }

void contact_2d_26(ConstantWork& w) {  // CONTAC26
    if (w.deck(1) != 0.0f) w.count = 1;
    w.copy({{1, 1}});
    w.option(2) = w.key(1);
    w.option(4) = 1;
}

// MATRIX27: the count is the position of the last non-zero constant.
void stiffness_matrix(ConstantWork& w) {
    std::int64_t last = 0;
    for (int i = 1; i <= 72; ++i)
        if (w.deck(i) != 0.0f) last = i;
    w.count = last;
    for (std::int64_t i = 1; i <= last; ++i) w.put(i, w.deck(i));
}

void shear_panel(ConstantWork& w) {  // SHELL28
    w.count = 1;
    w.copy({{1, 1}});
    w.option(1) = 1;
    w.option(2) = 2;
}

void acoustic_fluid(ConstantWork& w) { w.option(1) = 1; }  // FLUID29, FLUID30, FLUID80

void one_constant(ConstantWork& w) {  // LINK31 .. LINK34, INFIN47, SHELL51
    w.count = 1;
    w.copy({{1, 1}});
}

void plane_by_key(ConstantWork& w) { w.option(3) = w.key(3); }  // PLANE35, PLANE67, PLANE77

void control_element(ConstantWork& w) {  // COMBIN37
    w.count = 2;
    w.copy({{2, 1}});
}

void nonlinear_spring(ConstantWork& w) {  // COMBIN39
    w.option(1) = w.key(3);
    w.option(2) = 2;
    w.option(3) = w.key(2);
    w.option(6) = 1;
}

void membrane_shell(ConstantWork& w) {  // SHELL41
    w.count = 1;
    w.put_average_thickness();
    w.option(1) = 1;
    w.option(2) = 1;
}

void plastic_shell(ConstantWork& w) {  // SHELL43
    w.count = 1;
    w.put_average_thickness();
    w.option(1) = 1;
}

// BEAM44: the two ends; a zero value at the second end counts as the first's.
void tapered_beam_3d(ConstantWork& w) {
    const auto twice = [&](int i, int j) { return w.deck(i) + (w.deck(j) != 0.0f ? w.deck(j) : w.deck(i)); };
    w.count = 16;
    w.copy({{1, 1}, {2, 7}, {3, 2}, {4, 8}, {5, 3}, {6, 9}, {13, 6}, {14, 12}});
    w.put(7, twice(4, 21));
    w.put(8, twice(10, 23));
    w.put(9, twice(5, 22));
    w.put(10, twice(11, 24));
    w.put(15, (w.deck(25) + w.deck(27)) * 0.5f);
    w.put(16, (w.deck(26) + w.deck(28)) * 0.5f);
    w.option(1) = 2;
}

// SOLID46: six values a layer; key option 2 says how the deck gives them.
void layered_solid(ConstantWork& w) {
    const std::int64_t layers = layer_count(w.deck(1), (kPositions - 2) / 6);
    w.option(2) = static_cast<std::int32_t>(layers);
    w.count = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::trunc(6.0 * w.deck(1) + 2.0)), 0, kPositions);
    w.put(1, w.deck(2));
    w.put(2, 0.0f);
    for (std::int64_t j = 0; j < layers; ++j) {
        if (w.key(2) == 0) {
            w.put(3 + 6 * j, w.deck(13 + 3 * j));
            w.put(4 + 6 * j, w.deck(14 + 3 * j));
            for (int q = 0; q < 4; ++q) w.put(5 + 6 * j + q, w.deck(15 + 3 * j));
        } else if (w.key(2) == 1) {
            for (int q = 0; q < 6; ++q) w.put(3 + 6 * j + q, w.deck(13 + 6 * j + q));
        }
    }
}

void contact_2d(ConstantWork& w) {  // CONTAC48
    w.count = 1;
    w.copy({{1, 1}});
    w.option(2) = w.key(3);
    w.option(4) = 2;
}

void contact_3d(ConstantWork& w) {  // CONTAC49
    w.count = 0;
    w.option(2) = w.key(3);
    w.option(4) = 2;
}

void gap_3d(ConstantWork& w) {  // CONTAC52
    w.count = 0;
    w.option(2) = w.key(1);
}

void magnetic_plane(ConstantWork& w) {  // PLANE53
    w.count = 1;
    w.copy({{1, 1}});
    w.option(1) = w.key(3);
}

void tapered_beam_2d(ConstantWork& w) {  // BEAM54
    w.count = 6;
    w.copy({{1, 1}, {2, 2}, {3, 3}, {6, 4}});
    w.option(1) = 2;
}

void thermal_plane(ConstantWork& w) {  // PLANE55
    w.count = 0;
    w.option(3) = w.key(3);
}

void hyperelastic_plane(ConstantWork& w) {  // HYPER56, HYPER74
    w.option(3) = w.key(3);
    w.option(5) = 3;
}

void thermal_shell(ConstantWork& w) {  // SHELL57
    w.count = w.put_average_thickness() != 0.0f ? 1 : 0;
    w.option(1) = 1;
}

void hyperelastic_solid(ConstantWork& w) {  // HYPER58
    w.option(5) = 3;
    w.option(6) = 1;
}

// Constants the suite does not read: the count is kept, the values cleared.
void constants_unread(ConstantWork&) {}

void axisymmetric_shell(ConstantWork& w) {  // SHELL61
    if (w.put_average_thickness() != 0.0f) w.count = 1;
}

// SHELL63; key option 6 = 2 marks the master record.
void elastic_shell(ConstantWork& w) {
    w.count = w.put_average_thickness() != 0.0f ? 1 : 0;
    w.option(1) = 1;
    w.option(2) = w.key(1);
    if (w.key(6) == 2) w.c.mas_shell_flag = true;
}

void anisotropic_solid(ConstantWork& w) { w.option(5) = 1; }  // SOLID64

void harmonic_plane(ConstantWork& w) { w.option(3) = 1; }  // PLANE75, PLANE78, PLANE83

void contained_fluid_plane(ConstantWork& w) {  // FLUID79
    w.option(1) = 1;
    w.option(3) = w.key(3);
}

void contained_fluid_solid(ConstantWork& w) {  // FLUID81
    w.option(1) = 1;
    w.option(3) = 1;
}

void plane_8_node(ConstantWork& w) { w.option(3) = w.plane_key(); }  // PLANE82

// HYPER86: the mixed formulation from key option 2.
void mixed_hyperelastic_solid(ConstantWork& w) {
    w.option(6) = 1;
    if (w.key(2) == 0)
        w.option(5) = 3;
    else if (w.key(2) == 1)
        w.option(5) = 5;
}

void thermal_tetrahedron(ConstantWork& w) {  // SOLID87
    w.option(3) = w.key(3);
    w.option(5) = 2;
    w.option(6) = 1;
}

// SHELL91: per layer its average thickness, its material's place in the
// material list and its angle; R1 is half the total thickness.
void layered_shell_91(ConstantWork& w) {
    const std::int64_t layers = layer_count(w.deck(1), (kPositions - 2) / 3);
    w.option(1) = 1;
    w.option(3) = static_cast<std::int32_t>(layers);
    w.count = 3 * layers + 2;
    double sum = 0.0;
    for (std::int64_t j = 0; j < layers; ++j) {
        const float q[4] = {w.deck(15 + 6 * j), w.deck(16 + 6 * j), w.deck(17 + 6 * j), w.deck(18 + 6 * j)};
        const float t = avg_nonzero4(q);
        sum += t;
        w.put(3 + 3 * j, t);
        w.put(4 + 3 * j, static_cast<float>(list_find_cached(
                             w.g, static_cast<std::int32_t>(std::clamp(std::trunc(w.deck(13 + 6 * j)), -2e9f, 2e9f)))));
        w.put(5 + 3 * j, w.deck(14 + 6 * j));
    }
    w.put(1, static_cast<float>(sum * 0.5));
    w.put(2, 0.0f);
}

void shell_8_node(ConstantWork& w) {  // SHELL93
    if (w.put_average_thickness() != 0.0f) w.count = 1;
    w.option(1) = 1;
}

// SHELL99: per layer a thickness and two values, read by key option 2; R1 is
// half the total thickness.
void layered_shell_99(ConstantWork& w) {
    const std::int64_t most = (kPositions - 2) / 3;
    const std::int64_t layers = layer_count(w.deck(1), most);
    // A symmetric layup repeats the layers in mirror order, for any layer count.
    const bool symmetric = std::trunc(w.deck(2)) == 1.0f;
    const std::int64_t positions = std::min(symmetric ? 2 * layers : layers, most);
    w.option(1) = 1;
    w.option(3) = static_cast<std::int32_t>(positions);
    w.count = 3 * positions + 2;
    double sum = 0.0;
    for (std::int64_t j = 1; j <= positions; ++j) {
        const std::int64_t i = j <= layers ? j : 2 * layers - j + 1;
        float t, v1, v2;
        if (w.key(2) == 0) {
            t = w.deck(3 * i + 12);
            v1 = w.deck(3 * i + 10);
            v2 = w.deck(3 * i + 11);
        } else {
            const float q[4] = {w.deck(6 * i + 9), w.deck(6 * i + 10), w.deck(6 * i + 11), w.deck(6 * i + 12)};
            t = avg_nonzero4(q);
            v1 = w.deck(6 * i + 7);
            v2 = w.deck(6 * i + 8);
        }
        sum += t;
        w.put(3 * j, t);
        w.put(3 * j + 1, v1);
        w.put(3 * j + 2, v2);
    }
    w.put(1, static_cast<float>(sum * 0.5));
    w.put(2, 0.0f);
}

void viscous_solid(ConstantWork& w) { w.option(5) = 3; }  // VISCO106 .. VISCO108

// The element families of the conversion with their ANSYS element numbers
// (a list ends at the first 0). Numbers in no family have no conversion.
struct ConstantFamily {
    int numbers[14];
    void (*convert)(ConstantWork&);
};

const ConstantFamily kConstantFamilies[] = {
    {{1, 8}, spar},
    {{2, 42, 141, 146}, plane_with_thickness},
    {{3}, beam_2d},
    {{4}, beam_3d},
    {{5}, coupled_field_solid},
    {{10}, tension_link},
    {{12}, gap_2d},
    {{13}, coupled_field_plane},
    {{14}, spring_damper},
    {{15}, fluid_15},
    {{16, 20}, straight_pipe},
    {{17}, pipe_tee},
    {{18, 60}, curved_pipe},
    {{21}, mass_3d},
    {{23}, plastic_beam_2d},
    {{24}, thin_walled_beam},
    {{25, 50, 95, 115, 117, 119, 120, 121, 122, 123, 142}, no_constants},
    {{26}, contact_2d_26},
    {{27}, stiffness_matrix},
    {{28}, shear_panel},
    {{29, 30, 80}, acoustic_fluid},
    {{31, 32, 33, 34, 47, 51}, one_constant},
    {{35, 67, 77}, plane_by_key},
    {{37}, control_element},
    {{39}, nonlinear_spring},
    {{41}, membrane_shell},
    {{43}, plastic_shell},
    {{44}, tapered_beam_3d},
    {{46}, layered_solid},
    {{48}, contact_2d},
    {{49}, contact_3d},
    {{52}, gap_3d},
    {{53}, magnetic_plane},
    {{54}, tapered_beam_2d},
    {{55}, thermal_plane},
    {{56, 74}, hyperelastic_plane},
    {{57}, thermal_shell},
    {{58}, hyperelastic_solid},
    {{59, 66, 68, 69, 70, 71, 72, 73, 84, 88, 90, 92, 96, 98}, constants_unread},
    {{61}, axisymmetric_shell},
    {{63}, elastic_shell},
    {{64}, anisotropic_solid},
    {{75, 78, 83}, harmonic_plane},
    {{79}, contained_fluid_plane},
    {{81}, contained_fluid_solid},
    {{82}, plane_8_node},
    {{86}, mixed_hyperelastic_solid},
    {{87}, thermal_tetrahedron},
    {{91}, layered_shell_91},
    {{93}, shell_8_node},
    {{99}, layered_shell_99},
    {{106, 107, 108}, viscous_solid},
};

const ConstantFamily* constant_family(std::int64_t ansys) {
    for (const ConstantFamily& f : kConstantFamilies)
        for (int n : f.numbers) {
            if (n == 0) break;
            if (n == ansys) return &f;
        }
    return nullptr;
}

}  // namespace

bool convert_real_constants(GeoState& g, std::int32_t n_ansys, const std::int32_t k[9], const std::vector<float>& a_in,
                            Conversion& c) {
    const ConstantFamily* family = constant_family(n_ansys >= 1 && n_ansys <= 150 ? n_ansys : 1);
    if (family == nullptr) return false;  // no conversion: the set keeps its values
    ConstantWork w{g, a_in, k, c, static_cast<std::int64_t>(a_in.size())};
    family->convert(w);
    const std::int64_t n = std::clamp<std::int64_t>(w.count, 0, kPositions);
    c.values.assign(w.r.begin() + 1, w.r.begin() + 1 + n);
    return true;
}

// ---------------------------------------------------------------- groups

namespace {

void group_assign_elements(GeoState& g) {
    const std::int32_t highest = store_highest_record(*g.store, TBL_ELE);
    std::int32_t remembered = 0, ansys = 0;
    for (std::int32_t e = 1; e <= highest; ++e) {
        if (gi(g, TBL_ELE, e, 1) == 0) continue;
        std::int32_t f[4];
        store_get_ints(*g.store, TBL_ELE, e, 2, 4, f);
        const std::int32_t type = f[0], real = f[2], count = f[3];
        if (type == 0) continue;
        if (type != remembered) {
            remembered = type;
            ansys = gi(g, TBL_EGR, type, 2);
        }
        std::int32_t shape = 0;
        if (ansys == 45 || ansys == 70 || ansys == 92) shape = count == 10 ? 2 : count == 4 ? 1 : 0;
        const std::int32_t group = group_key_index(g, type, real, shape);
        pi(g, TBL_ELE, e, 2, group);
        if (group == 0) {
            ++g.left_out;  // beyond the group table: left out and reported
            continue;
        }
        if (static_cast<std::size_t>(group) > g.group_elements.size())
            g.group_elements.resize(static_cast<std::size_t>(group), 0);
        ++g.group_elements[static_cast<std::size_t>(group - 1)];
        if (ansys == 4) beam_orientation(g, e, real, count);
        if (ansys == 63 && count == 3) {
            pi(g, TBL_ELE, e, 5, 4);
            pi(g, TBL_ELE, e, 9, gi(g, TBL_ELE, e, 8));
        }
    }
}

void group_write_groups(GeoState& g) {
    // Each group converts from the deck's own values of its set, also when an
    // earlier group sharing the set has already rewritten the record.
    std::map<std::int32_t, std::vector<float>> original;
    const std::size_t count = g.groups.items.size();
    g.constants.assign(count, GroupConstants{});
    g.group_family.assign(count, 0);
    for (std::size_t gi0 = 0; gi0 < count; ++gi0) {
        const std::int32_t grp = static_cast<std::int32_t>(gi0) + 1;
        const GroupKey key = g.groups.items[gi0];
        const std::int32_t n_ansys = gi(g, TBL_EGR, key.type, 2);
        std::int32_t k[9] = {};
        for (int i = 1; i <= 8; ++i) k[i] = gi(g, TBL_EGR, key.type, 2 + i);
        pi(g, TBL_EG1, grp, 1, grp);
        int family = family_code(n_ansys);
        if (n_ansys == 45 || n_ansys == 70 || n_ansys == 92) {
            if (key.shape == 1) family = 98;
            if (key.shape == 2) family = 92;
        }
        pi(g, TBL_EG1, grp, 2, family);
        pi(g, TBL_EG1, grp, 11, n_ansys);
        g.group_family[gi0] = family;
        GroupConstants& gc = g.constants[gi0];
        gc.set = key.real;
        if (n_ansys == 45) continue;
        std::vector<float> a;
        if (key.real != 0) {
            auto it = original.find(key.real);
            if (it == original.end()) {
                const std::int32_t n = std::clamp(gi(g, TBL_RLC, key.real, 2), 0, kPositions);
                std::vector<float> v(static_cast<std::size_t>(n));
                if (n > 0) store_get_reals(*g.store, TBL_RLC, key.real, 5, n, v.data());
                it = original.emplace(key.real, std::move(v)).first;
            }
            a = it->second;
            pi(g, TBL_RLC, key.real, 3, grp);
        }
        Conversion c;
        c.family = family;
        gc.written = key.real != 0;
        if (!convert_real_constants(g, n_ansys, k, a, c)) {
            gc.values = a;  // no conversion: the deck's values as they stand
            continue;
        }
        gc.values = c.values;
        if (c.mas_shell_flag) pi(g, TBL_MAS, 5, 57, 1);
        if (key.real != 0) {
            pi(g, TBL_RLC, key.real, 2, static_cast<std::int32_t>(c.values.size()));
            if (!c.values.empty())
                store_put_reals(*g.store, TBL_RLC, key.real, 5, static_cast<int>(c.values.size()), c.values.data());
        }
        pi(g, TBL_EG1, grp, 2, c.family);
        store_put_ints(*g.store, TBL_EG1, grp, 3, 8, c.options + 1);
        g.group_family[gi0] = c.family;
    }
}

}  // namespace

void model_analyze(GeoState& g) {
    g.highest_node = store_highest_record(*g.store, TBL_NOD);
    g.orientation_nodes = 0;
    g.orientation.clear();
    g.left_out = 0;
    g.unoriented = 0;
    g.group_elements.clear();
    group_assign_elements(g);
    group_write_groups(g);
    // Elements whose ANSYS number has no suite family are left out of the
    // command file, never written as another kind.
    for (std::size_t i = 0; i < g.group_family.size() && i < g.group_elements.size(); ++i)
        if (g.group_family[i] == 0) g.left_out += g.group_elements[i];
    if (g.left_out > 0 && g.ui.message)
        g.ui.message("Elements of unsupported type left out=" + shell::num12(g.left_out));
    // Such beams are written with their two nodes, without the third that
    // fixes their cross-section.
    if (g.unoriented > 0 && g.ui.message)
        g.ui.message("Beams without orientation node, no free node number=" + shell::num12(g.unoriented));
}

// ---------------------------------------------------------------- beam orientation

namespace {

// The look-up of an orientation node to share. A node k is shared only when
// the cross product of the normals is at most kParallel long, so their
// directions differ by an angle whose sine is at most kParallel / (|w| |wk|).
// Where that bound is below kCell / 4, the unit normals (of either sign) lie
// in neighbouring cells of a grid of step kCell, and the planes' offsets from
// the origin differ by less than one offset bin (the bin is sized from the
// distance of the farthest node); such nodes are found in the cells around
// the beam's. A node whose normal is so short that the bound may be larger is
// looked at whatever its direction: by_length lists them by that length.
// The candidates are then tested with the full rule, so the node chosen is
// the one a test of every node would choose.
constexpr double kParallel = static_cast<double>(1e-8f);
constexpr double kCell = 1e-3;
constexpr std::int32_t kNodeSlots = 35;  // element fields 6 to 40

bool finite3(const double* x) { return std::isfinite(x[0]) && std::isfinite(x[1]) && std::isfinite(x[2]); }

double length3(const double* x) { return std::sqrt(x[0] * x[0] + x[1] * x[1] + x[2] * x[2]); }

// Cell of the unit normal u (sign s) and the plane offset o through it.
OrientationIndex::Cell orientation_cell(const OrientationIndex& ix, const double* u, double s, double o) {
    OrientationIndex::Cell c{};
    for (int i = 0; i < 3; ++i) c.i[i] = static_cast<std::int64_t>(std::floor(s * u[i] / kCell));
    c.i[3] = static_cast<std::int64_t>(std::floor(s * o / ix.offset_bin));
    return c;
}

// Before the first orientation node: the number above which orientation nodes
// are made (above every node of the deck and every node number an element
// names, defined or not, so that no element is joined to an orientation node
// by a number of its own), the numbers below it that elements name, and the
// bound on the nodes' distance from the origin.
void orientation_start(GeoState& g) {
    OrientationIndex& ix = g.orientation;
    ix.ready = true;
    double radius = 0.0;
    const std::int32_t nodes = store_highest_record(*g.store, TBL_NOD);
    for (std::int32_t n = 1; n <= nodes; ++n) {
        if (gi(g, TBL_NOD, n, 1) == 0) continue;
        float p[3];
        store_get_reals(*g.store, TBL_NOD, n, 6, 3, p);
        const double x[3] = {p[0], p[1], p[2]};
        if (finite3(x)) radius = std::max(radius, length3(x));
    }
    // An orientation node lies a unit from its beam's first node.
    ix.radius = radius + 2.0;
    ix.offset_bin = ix.radius * (kCell / 2.0 + 1e-4);
    std::int32_t highest = g.highest_node;
    ix.named.assign(static_cast<std::size_t>(std::max(g.node_limit, 0)) + 1, false);
    const std::int32_t elements = store_highest_record(*g.store, TBL_ELE);
    std::int32_t named[kNodeSlots];
    for (std::int32_t e = 1; e <= elements; ++e) {
        if (gi(g, TBL_ELE, e, 1) == 0) continue;
        const std::int32_t count = std::clamp(gi(g, TBL_ELE, e, 5), 0, kNodeSlots);
        if (count == 0) continue;
        store_get_ints(*g.store, TBL_ELE, e, 6, count, named);
        for (std::int32_t i = 0; i < count; ++i) {
            highest = std::max(highest, named[i]);
            if (named[i] > 0 && named[i] <= g.node_limit) ix.named[static_cast<std::size_t>(named[i])] = true;
        }
    }
    g.highest_node = highest;
}

// The number of the next orientation node, 0 when none is free: the numbers
// above the highest one in use first, then, once the table has no room left
// there, those below it that no node holds and no element names. Each number
// is looked at once in a pass, however many beams ask.
std::int32_t orientation_number(GeoState& g) {
    OrientationIndex& ix = g.orientation;
    const std::int64_t limit = g.node_limit;
    while (ix.numbers_tried < limit) {
        const std::int64_t n = (std::max<std::int64_t>(g.highest_node, 0) + ix.numbers_tried++) % limit + 1;
        if (!ix.named[static_cast<std::size_t>(n)] && gi(g, TBL_NOD, static_cast<std::int32_t>(n), 1) == 0)
            return static_cast<std::int32_t>(n);
    }
    return 0;
}

void orientation_add(GeoState& g, const OrientationIndex::Node& made) {
    OrientationIndex& ix = g.orientation;
    ix.nodes.push_back(made);
    const auto k = static_cast<std::int32_t>(ix.nodes.size());
    const double w[3] = {made.w[0], made.w[1], made.w[2]}, p[3] = {made.p[0], made.p[1], made.p[2]};
    const double l = length3(w);
    // A node whose normal is shorter than 1e-4, or not finite, is never shared.
    if (!(l * l >= 1e-8) || !finite3(w) || !finite3(p) || !std::isfinite(l)) return;
    ix.by_length.emplace(l, k);
    const double u[3] = {w[0] / l, w[1] / l, w[2] / l};
    ix.cells[orientation_cell(ix, u, 1.0, u[0] * p[0] + u[1] * p[1] + u[2] * p[2])].push_back(k);
}

// Calls take(k) for every orientation node k that may be shared by a beam of
// normal w from p1 (and perhaps for others).
template <class Take>
void orientation_candidates(GeoState& g, const double* w, const double* p1, Take take) {
    const OrientationIndex& ix = g.orientation;
    const double l = length3(w);
    // A normal of length 0 is parallel to every other, but then only a node at
    // the beam's first node itself would lie in its plane, and none lies there
    // on the side of the orientation; not finite, nothing is shared.
    if (!(l > 0.0) || !std::isfinite(l) || !finite3(p1)) return;
    const double loose = 4.0 * kParallel / (kCell * l);
    for (auto it = ix.by_length.begin(); it != ix.by_length.end() && it->first < loose; ++it) take(it->second);
    const double u[3] = {w[0] / l, w[1] / l, w[2] / l};
    const double o = u[0] * p1[0] + u[1] * p1[1] + u[2] * p1[2];
    for (const double s : {1.0, -1.0}) {
        const OrientationIndex::Cell c = orientation_cell(ix, u, s, o);
        OrientationIndex::Cell n = c;
        for (int a = -1; a <= 1; ++a)
            for (int b = -1; b <= 1; ++b)
                for (int d = -1; d <= 1; ++d)
                    for (int f = -1; f <= 1; ++f) {
                        n.i[0] = c.i[0] + a;
                        n.i[1] = c.i[1] + b;
                        n.i[2] = c.i[2] + d;
                        n.i[3] = c.i[3] + f;
                        const auto it = ix.cells.find(n);
                        if (it != ix.cells.end())
                            for (std::int32_t k : it->second) take(k);
                    }
    }
}

}  // namespace

void beam_orientation(GeoState& g, std::int32_t e, std::int32_t real, std::int32_t count) {
    if (count == 3) return;
    if (!g.orientation.ready) orientation_start(g);
    const double theta = real != 0 ? gr(g, TBL_RLC, real, 10) : 0.0f;
    const double a = theta * 3.14159 / 180.0;
    const std::int32_t n1 = gi(g, TBL_ELE, e, 6), n2 = gi(g, TBL_ELE, e, 7);
    double p1[3], p2[3];
    for (int i = 0; i < 3; ++i) {
        p1[i] = gr(g, TBL_NOD, n1, 6 + i);
        p2[i] = gr(g, TBL_NOD, n2, 6 + i);
    }
    const double dx = p2[0] - p1[0], dy = p2[1] - p1[1], dz = p2[2] - p1[2];
    double s = 0.0;
    if (dy > 0.0)
        s = dz >= 0.0 ? (dx < 0.0 ? 1.0 : -1.0) : (dx > 0.0 ? 1.0 : -1.0);
    else if (dy < 0.0)
        s = dz < 0.0 ? (dx < 0.0 ? 1.0 : -1.0) : (dx > 0.0 ? 1.0 : -1.0);
    double u[3] = {s * 1e-13, 0.0, 0.0};
    if (dy != 0.0)
        u[1] = -(dx * u[0]) / dy;
    else if (dz >= 0.0)
        u[1] = dx >= 0.0 ? 1.0 : -1.0;
    else
        u[1] = dx > 0.0 ? 1.0 : -1.0;  // dz < 0: the sign of dx, as in the other cases
    double q[3] = {-dz * u[1], dz * u[0], dx * u[1] - dy * u[0]};
    const auto normalize = [](double* v) {
        const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (l != 0.0)
            for (int i = 0; i < 3; ++i) v[i] /= l;
    };
    normalize(q);
    normalize(u);
    double v[3], w[3];
    for (int i = 0; i < 3; ++i) v[i] = u[i] * std::cos(a) + q[i] * std::sin(a);
    float pos[3];
    for (int i = 0; i < 3; ++i) pos[i] = static_cast<float>(p1[i] + v[i]);
    w[0] = dy * v[2] - dz * v[1];
    w[1] = dz * v[0] - dx * v[2];
    w[2] = dx * v[1] - dy * v[0];
    // A node is shared when the planes are parallel, the node lies in this
    // beam's plane, and on the side the orientation points to; of several, the
    // last made.
    const auto shares = [&](std::int32_t k) {
        const OrientationIndex::Node& n = g.orientation.nodes[static_cast<std::size_t>(k - 1)];
        double wk[3], rel[3];
        for (int i = 0; i < 3; ++i) {
            wk[i] = n.w[i];
            rel[i] = n.p[i] - p1[i];
        }
        const double wk2 = wk[0] * wk[0] + wk[1] * wk[1] + wk[2] * wk[2];
        const double cx = w[1] * wk[2] - w[2] * wk[1], cy = w[2] * wk[0] - w[0] * wk[2],
                     cz = w[0] * wk[1] - w[1] * wk[0];
        if (!(wk2 >= 1e-8) || std::sqrt(cx * cx + cy * cy + cz * cz) > kParallel) return false;
        const double wl = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        const double dist = std::sqrt(rel[0] * rel[0] + rel[1] * rel[1] + rel[2] * rel[2]);
        const double off_plane = wl > 0.0 ? std::fabs(rel[0] * w[0] + rel[1] * w[1] + rel[2] * w[2]) / wl : dist;
        const double along_v = rel[0] * v[0] + rel[1] * v[1] + rel[2] * v[2];
        return off_plane <= 1e-5 * std::max(dist, 1e-30) && along_v > 1e-5 * dist;
    };
    std::int32_t found = 0;
    orientation_candidates(g, w, p1, [&](std::int32_t k) {
        if (k > found && shares(k)) found = k;
    });
    if (found == 0) {
        const std::int32_t node = orientation_number(g);
        if (node == 0) {
            ++g.unoriented;  // written as a beam of its two nodes
            return;
        }
        found = ++g.orientation_nodes;
        pi(g, TBL_NOD, node, 1, node);
        pi(g, TBL_NOD, node, 5, 0);
        OrientationIndex::Node made{};
        made.number = node;
        for (int i = 0; i < 3; ++i) {
            made.p[i] = pos[i];
            made.w[i] = static_cast<float>(w[i]);
            pr(g, TBL_NOD, node, 6 + i, made.p[i]);
            pr(g, TBL_NOD, node, 2 + i, made.w[i]);
        }
        orientation_add(g, made);
    }
    pi(g, TBL_ELE, e, 5, 3);
    pi(g, TBL_ELE, e, 8, g.orientation.nodes[static_cast<std::size_t>(found - 1)].number);
}

}  // namespace geo
