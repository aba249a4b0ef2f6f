// Element groups, real-constant conversion by ANSYS element number and beam
// orientation nodes. Deck values are read through bounds-checked accessors, so
// counts and layer numbers from the deck never index outside the arrays.
#include "translate/geo/analysis.h"

#include <algorithm>
#include <cmath>
#include <map>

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
    g.left_out = 0;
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

bool convert_real_constants(GeoState& g, std::int32_t n_ansys, const std::int32_t k[9], const std::vector<float>& a_in,
                            Conversion& c) {
    // A(i) and R(i) are 1-based; positions outside the record read 0 and are not written.
    const auto A = [&](std::int64_t i) -> float {
        return i >= 1 && i <= static_cast<std::int64_t>(a_in.size()) ? a_in[static_cast<std::size_t>(i - 1)] : 0.0f;
    };
    std::vector<float> r(kPositions + 1, 0.0f);
    const auto R = [&](std::int64_t i, float v) {
        if (i >= 1 && i <= kPositions) r[static_cast<std::size_t>(i)] = v;
    };
    const float a4[4] = {A(1), A(2), A(3), A(4)};
    std::int64_t n = static_cast<std::int64_t>(a_in.size());
    std::int32_t* o = c.options;
    const auto K = [&](int i) { return k[i]; };
    const auto keep3 = [&](int v) { return v == 3 ? 0 : v; };
    const std::int64_t rule = n_ansys >= 1 && n_ansys <= 150 ? n_ansys : 1;
    // Layer counts from the deck, limited to what fits the record.
    const auto layers = [](float v, std::int64_t most) {
        double t = std::trunc(static_cast<double>(v));
        if (!(t > 0.0)) return std::int64_t{0};
        return static_cast<std::int64_t>(std::min<double>(t, static_cast<double>(most)));
    };
    switch (rule) {
    case 1:
    case 8:
        n = A(2) != 0.0f ? 4 : 1;
        R(1, A(1));
        R(4, A(2));
        break;
    case 2:
    case 146:
        if (A(1) != 0.0f) n = 1;
        R(1, A(1));
        o[3] = keep3(K(3));
        break;
    case 3:
        n = A(4) != 0.0f ? 6 : 3;
        R(1, A(1));
        R(2, A(2));
        R(3, A(3));
        R(6, A(4));
        break;
    case 4:
        n = (A(6) != 0.0f || A(8) != 0.0f || A(9) != 0.0f) ? 13 : 5;
        for (int i = 1; i <= 5; ++i) R(i, A(i));
        R(8, A(8));
        R(9, A(9) > 1.0f ? 1.0f : A(9));
        R(10, A(10) > 1.0f ? 1.0f : A(10));
        break;
    case 5:
        n = 0;
        if (K(1) == 10) c.family = 25;
        break;
    case 10:
        n = A(2) != 0.0f ? 4 : 1;
        R(1, A(1));
        R(4, A(2));
        if (K(3) == 0) o[5] = 4;
        break;
    case 12:
        n = 3;
        R(1, A(3));
        R(2, A(5));
        R(3, A(2));
        o[1] = K(1);
        break;
    case 13:
        n = 0;
        o[3] = K(3);
        if (K(1) == 6) c.family = 24;
        break;
    case 14:
        n = A(2) != 0.0f ? 2 : 1;
        R(1, A(1));
        R(2, A(2));
        o[1] = K(3);
        o[2] = 2;
        o[3] = K(2);
        break;
    case 15:
        n = 0;
        o[1] = K(3);
        break;
    case 16:
    case 20:
        n = 2;
        R(1, A(1));
        R(2, A(2));
        break;
    case 17:
        n = 18;
        for (int i = 0; i < 3; ++i) {
            R(6 * i + 1, A(6 * i + 1));
            R(6 * i + 2, A(6 * i + 2));
            R(6 * i + 4, A(6 * i + 4));
            R(6 * i + 5, A(6 * i + 5) != 0.0f ? A(6 * i + 5) : A(6 * i + 6));
            R(6 * i + 6, A(6 * i + 3));
        }
        break;
    case 18:
        n = 4;
        R(1, A(1));
        R(2, A(2));
        R(4, A(3));
        break;
    case 21:
        n = 6;
        for (int i = 1; i <= 6; ++i) R(i, A(i));
        break;
    case 23:
        n = 6;
        R(1, A(1));
        R(2, A(2));
        R(3, A(3));
        o[5] = 1;
        o[6] = 1;
        break;
    case 24:
        n = 0;
        o[6] = 1;
        break;
    case 25:
    case 50:
    case 95:
    case 115:
    case 117:
    case 119:
    case 120:
    case 121:
    case 122:
    case 123:
    case 142: n = 0; break;
    case 26:
        if (A(1) != 0.0f) n = 1;
        R(1, A(1));
        o[2] = K(1);
        o[4] = 1;
        break;
    case 27: {
        std::int64_t last = 0;
        for (int i = 1; i <= 72; ++i)
            if (A(i) != 0.0f) last = i;
        n = last;
        for (std::int64_t i = 1; i <= n; ++i) R(i, A(i));
        break;
    }
    case 28:
        n = 1;
        R(1, A(1));
        o[1] = 1;
        o[2] = 2;
        break;
    case 29:
    case 30:
    case 80: o[1] = 1; break;
    case 31:
    case 32:
    case 33:
    case 34:
    case 47:
    case 51:
        n = 1;
        R(1, A(1));
        break;
    case 35:
    case 67:
    case 77: o[3] = K(3); break;
    case 37:
        n = 2;
        R(2, A(1));
        break;
    case 39:
        o[1] = K(3);
        o[2] = 2;
        o[3] = K(2);
        o[6] = 1;
        break;
    case 41:
        n = 1;
        R(1, avg_nonzero4(a4));
        o[1] = 1;
        o[2] = 1;
        break;
    case 42:
    case 141:
        if (A(1) != 0.0f) n = 1;
        R(1, A(1));
        o[3] = keep3(K(3));
        break;
    case 43:
        n = 1;
        R(1, avg_nonzero4(a4));
        o[1] = 1;
        break;
    case 44: {
        n = 16;
        const auto twice = [&](int i, int j) { return A(i) + (A(j) != 0.0f ? A(j) : A(i)); };
        R(1, A(1));
        R(2, A(7));
        R(3, A(2));
        R(4, A(8));
        R(5, A(3));
        R(6, A(9));
        R(7, twice(4, 21));
        R(8, twice(10, 23));
        R(9, twice(5, 22));
        R(10, twice(11, 24));
        R(13, A(6));
        R(14, A(12));
        R(15, (A(25) + A(27)) * 0.5f);
        R(16, (A(26) + A(28)) * 0.5f);
        o[1] = 2;
        break;
    }
    case 46: {
        const std::int64_t L = layers(A(1), (kPositions - 2) / 6);
        o[2] = static_cast<std::int32_t>(L);
        n = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::trunc(6.0 * A(1) + 2.0)), 0, kPositions);
        R(1, A(2));
        R(2, 0.0f);
        for (std::int64_t j = 0; j < L; ++j) {
            if (K(2) == 0) {
                R(3 + 6 * j, A(13 + 3 * j));
                R(4 + 6 * j, A(14 + 3 * j));
                for (int q = 0; q < 4; ++q) R(5 + 6 * j + q, A(15 + 3 * j));
            } else if (K(2) == 1) {
                for (int q = 0; q < 6; ++q) R(3 + 6 * j + q, A(13 + 6 * j + q));
            }
        }
        break;
    }
    case 48:
        n = 1;
        R(1, A(1));
        o[2] = K(3);
        o[4] = 2;
        break;
    case 49:
        n = 0;
        o[2] = K(3);
        o[4] = 2;
        break;
    case 52:
        n = 0;
        o[2] = K(1);
        break;
    case 53:
        n = 1;
        R(1, A(1));
        o[1] = K(3);
        break;
    case 54:
        n = 6;
        R(1, A(1));
        R(2, A(2));
        R(3, A(3));
        R(6, A(4));
        o[1] = 2;
        break;
    case 55:
        n = 0;
        o[3] = K(3);
        break;
    case 56:
    case 74:
        o[3] = K(3);
        o[5] = 3;
        break;
    case 57: {
        const float t = avg_nonzero4(a4);
        R(1, t);
        n = t != 0.0f ? 1 : 0;
        o[1] = 1;
        break;
    }
    case 58:
        o[5] = 3;
        o[6] = 1;
        break;
    case 59:
    case 66:
    case 68:
    case 69:
    case 70:
    case 71:
    case 72:
    case 73:
    case 84:
    case 88:
    case 90:
    case 92:
    case 96:
    case 98: break;
    case 60:
        n = 4;
        R(1, A(1));
        R(2, A(2));
        R(4, A(3));
        break;
    case 61: {
        const float t = avg_nonzero4(a4);
        R(1, t);
        if (t != 0.0f) n = 1;
        break;
    }
    case 63: {
        const float t = avg_nonzero4(a4);
        R(1, t);
        n = t != 0.0f ? 1 : 0;
        o[1] = 1;
        o[2] = K(1);
        if (K(6) == 2) c.mas_shell_flag = true;
        break;
    }
    case 64: o[5] = 1; break;
    case 75:
    case 78:
    case 83: o[3] = 1; break;
    case 79:
        o[1] = 1;
        o[3] = K(3);
        break;
    case 81:
        o[1] = 1;
        o[3] = 1;
        break;
    case 82: o[3] = keep3(K(3)); break;
    case 86:
        o[6] = 1;
        if (K(2) == 0)
            o[5] = 3;
        else if (K(2) == 1)
            o[5] = 5;
        break;
    case 87:
        o[3] = K(3);
        o[5] = 2;
        o[6] = 1;
        break;
    case 91: {
        const std::int64_t L = layers(A(1), (kPositions - 2) / 3);
        o[1] = 1;
        o[3] = static_cast<std::int32_t>(L);
        n = 3 * L + 2;
        double sum = 0.0;
        for (std::int64_t j = 0; j < L; ++j) {
            const float q[4] = {A(15 + 6 * j), A(16 + 6 * j), A(17 + 6 * j), A(18 + 6 * j)};
            const float t = avg_nonzero4(q);
            sum += t;
            R(3 + 3 * j, t);
            R(4 + 3 * j, static_cast<float>(list_find_cached(
                             g, static_cast<std::int32_t>(std::clamp(std::trunc(A(13 + 6 * j)), -2e9f, 2e9f)))));
            R(5 + 3 * j, A(14 + 6 * j));
        }
        R(1, static_cast<float>(sum * 0.5));
        R(2, 0.0f);
        break;
    }
    case 93: {
        const float t = avg_nonzero4(a4);
        R(1, t);
        if (t != 0.0f) n = 1;
        o[1] = 1;
        break;
    }
    case 99: {
        const std::int64_t most = (kPositions - 2) / 3;
        const std::int64_t L = layers(A(1), most);
        // A symmetric layup repeats the layers in mirror order, for any layer count.
        const bool symmetric = std::trunc(A(2)) == 1.0f;
        const std::int64_t M = std::min(symmetric ? 2 * L : L, most);
        o[1] = 1;
        o[3] = static_cast<std::int32_t>(M);
        n = 3 * M + 2;
        double sum = 0.0;
        for (std::int64_t j = 1; j <= M; ++j) {
            const std::int64_t i = j <= L ? j : 2 * L - j + 1;
            float t, v1, v2;
            if (K(2) == 0) {
                t = A(3 * i + 12);
                v1 = A(3 * i + 10);
                v2 = A(3 * i + 11);
            } else {
                const float q[4] = {A(6 * i + 9), A(6 * i + 10), A(6 * i + 11), A(6 * i + 12)};
                t = avg_nonzero4(q);
                v1 = A(6 * i + 7);
                v2 = A(6 * i + 8);
            }
            sum += t;
            R(3 * j, t);
            R(3 * j + 1, v1);
            R(3 * j + 2, v2);
        }
        R(1, static_cast<float>(sum * 0.5));
        R(2, 0.0f);
        break;
    }
    case 106:
    case 107:
    case 108: o[5] = 3; break;
    default: return false;  // no conversion: the set keeps its values
    }
    n = std::clamp<std::int64_t>(n, 0, kPositions);
    c.values.assign(r.begin() + 1, r.begin() + 1 + n);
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
    g.left_out = 0;
    g.group_elements.clear();
    group_assign_elements(g);
    group_write_groups(g);
    // Elements whose ANSYS number has no suite family are left out of the
    // command file, never written as another kind.
    for (std::size_t i = 0; i < g.group_family.size() && i < g.group_elements.size(); ++i)
        if (g.group_family[i] == 0) g.left_out += g.group_elements[i];
    if (g.left_out > 0 && g.ui.message)
        g.ui.message("Elements of unsupported type left out=" + shell::num12(g.left_out));
}

// ---------------------------------------------------------------- beam orientation

void beam_orientation(GeoState& g, std::int32_t e, std::int32_t real, std::int32_t count) {
    if (count == 3) return;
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
    // beam's plane, and on the side the orientation points to.
    std::int32_t found = 0;
    for (std::int32_t k = 1; k <= g.orientation_nodes; ++k) {
        const std::int32_t node = g.highest_node + k;
        double wk[3], rel[3];
        for (int i = 0; i < 3; ++i) {
            wk[i] = gr(g, TBL_NOD, node, 2 + i);
            rel[i] = gr(g, TBL_NOD, node, 6 + i) - p1[i];
        }
        const double wk2 = wk[0] * wk[0] + wk[1] * wk[1] + wk[2] * wk[2];
        const double cx = w[1] * wk[2] - w[2] * wk[1], cy = w[2] * wk[0] - w[0] * wk[2],
                     cz = w[0] * wk[1] - w[1] * wk[0];
        if (!(wk2 >= 1e-8) || std::sqrt(cx * cx + cy * cy + cz * cz) > static_cast<double>(1e-8f)) continue;
        const double wl = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        const double dist = std::sqrt(rel[0] * rel[0] + rel[1] * rel[1] + rel[2] * rel[2]);
        const double off_plane = wl > 0.0 ? std::fabs(rel[0] * w[0] + rel[1] * w[1] + rel[2] * w[2]) / wl : dist;
        const double along_v = rel[0] * v[0] + rel[1] * v[1] + rel[2] * v[2];
        if (off_plane <= 1e-5 * std::max(dist, 1e-30) && along_v > 1e-5 * dist) found = k;
    }
    if (found == 0) {
        if (static_cast<std::int64_t>(g.highest_node) + g.orientation_nodes + 1 > g.node_limit) return;
        found = ++g.orientation_nodes;
        const std::int32_t node = g.highest_node + found;
        pi(g, TBL_NOD, node, 1, node);
        pi(g, TBL_NOD, node, 5, 0);
        for (int i = 0; i < 3; ++i) {
            pr(g, TBL_NOD, node, 6 + i, pos[i]);
            pr(g, TBL_NOD, node, 2 + i, static_cast<float>(w[i]));
        }
    }
    pi(g, TBL_ELE, e, 5, 3);
    pi(g, TBL_ELE, e, 8, g.highest_node + found);
}

}  // namespace geo
