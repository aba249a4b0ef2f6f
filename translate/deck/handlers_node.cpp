// Nodes: N, NBLOCK, NDELE, node access, field-range transfers by field kind,
// and points of the deck's coordinate systems turned into global Cartesian
// ones. Node numbers read from block lines are checked against the capacity.
#include <algorithm>
#include <cmath>

#include "translate/deck/deck_reader.h"
#include "translate/deck/handlers.h"
#include "translate/deck/numtext.h"
#include "translate/deck/store_access.h"

namespace deck {

using namespace shell;

// ---------------------------------------------------------------- systems

namespace {

constexpr double kPi = 3.141592653589793;

void set_identity(float t[12]) {
  std::fill(t, t + 12, 0.0f);
  t[0] = t[4] = t[8] = 1.0f;
}

void clean(float& v, float eps) {
  if (std::fabs(v) < eps) v = 0.0f;
}

// Rotation about Z, then the new X, then the newest Y; angles in degrees.
void transform_from_angles(const float a[3], const float o[3], float t[12]) {
  double r[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const auto mul = [&](const double m[3][3]) {
    double out[3][3];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) out[i][j] = r[i][0] * m[0][j] + r[i][1] * m[1][j] + r[i][2] * m[2][j];
    std::copy(&out[0][0], &out[0][0] + 9, &r[0][0]);
  };
  for (int axis = 0; axis < 3; ++axis) {
    if (a[axis] == 0.0f) continue;
    const double rad = a[axis] / 360.0 * 2.0 * kPi, c = std::cos(rad), s = std::sin(rad);
    if (axis == 0) { const double m[3][3] = {{c, -s, 0}, {s, c, 0}, {0, 0, 1}}; mul(m); }
    if (axis == 1) { const double m[3][3] = {{1, 0, 0}, {0, c, -s}, {0, s, c}}; mul(m); }
    if (axis == 2) { const double m[3][3] = {{c, 0, s}, {0, 1, 0}, {-s, 0, c}}; mul(m); }
  }
  for (int i = 0; i < 9; ++i) {
    t[i] = static_cast<float>(r[i / 3][i % 3]);
    clean(t[i], 5e-7f);
  }
  t[9] = o[0]; t[10] = o[1]; t[11] = o[2];
}

bool node_global(DeckContext& d, std::int32_t node, double p[3]);

// Frame through three nodes: origin at the first, X towards the second, the
// third in the X-Y plane. False for coincident or collinear nodes.
bool transform_from_nodes(DeckContext& d, const std::int32_t n[3], float t[12]) {
  double p[3][3];
  for (int i = 0; i < 3; ++i)
    if (!node_global(d, n[i], p[i])) return false;
  double a[3] = {p[1][0] - p[0][0], p[1][1] - p[0][1], p[1][2] - p[0][2]};
  double b[3] = {p[2][0] - p[0][0], p[2][1] - p[0][1], p[2][2] - p[0][2]};
  const double la = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
  if (la == 0.0) return false;
  double e1[3] = {a[0] / la, a[1] / la, a[2] / la};
  double c[3] = {e1[1] * b[2] - e1[2] * b[1], e1[2] * b[0] - e1[0] * b[2], e1[0] * b[1] - e1[1] * b[0]};
  const double lc = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  if (lc == 0.0) return false;
  double e3[3] = {c[0] / lc, c[1] / lc, c[2] / lc};
  double e2[3] = {e3[1] * e1[2] - e3[2] * e1[1], e3[2] * e1[0] - e3[0] * e1[2], e3[0] * e1[1] - e3[1] * e1[0]};
  for (int i = 0; i < 3; ++i) {
    t[3 * i + 0] = static_cast<float>(e1[i]);
    t[3 * i + 1] = static_cast<float>(e2[i]);
    t[3 * i + 2] = static_cast<float>(e3[i]);
  }
  for (int i = 0; i < 9; ++i) clean(t[i], 5e-7f);
  for (int i = 0; i < 3; ++i) t[9 + i] = static_cast<float>(p[0][i]);
  return true;
}

// Kind and forward transform of system n; false when n is not defined.
bool csys_matrix(DeckContext& d, int n, int& kind, float t[12]) {
  if (n < 3) {
    const std::int32_t f2 = n == 0 ? 0 : get_i(d, TBL_CSY, n, 2);
    if (n == 0 || f2 < 0) {
      kind = n == 0 ? 1 : -f2;
      set_identity(t);
      return true;
    }
  }
  if (d.csys_cached && d.csys_cached_number == n) {
    kind = d.csys_cached_kind;
    std::copy(d.csys_cached_transform, d.csys_cached_transform + 12, t);
    return true;
  }
  if (!present(d, TBL_CSY, n)) return false;
  if (get_i(d, TBL_CSY, n, 39) == 1) {
    for (int i = 0; i < 12; ++i) t[i] = get_r(d, TBL_CSY, n, 27 + i);
  } else {
    const std::int32_t how = get_i(d, TBL_CSY, n, 3);
    if (how == 2 || how == 3) return false;
    if (how == 4) {
      const std::int32_t nodes[3] = {get_i(d, TBL_CSY, n, 4), get_i(d, TBL_CSY, n, 5), get_i(d, TBL_CSY, n, 6)};
      if (!transform_from_nodes(d, nodes, t)) {
        put_i(d, TBL_CSY, n, 1, 0);
        return false;
      }
    } else {
      const float a[3] = {get_r(d, TBL_CSY, n, 7), get_r(d, TBL_CSY, n, 8), get_r(d, TBL_CSY, n, 9)};
      const float o[3] = {get_r(d, TBL_CSY, n, 10), get_r(d, TBL_CSY, n, 11), get_r(d, TBL_CSY, n, 12)};
      transform_from_angles(a, o, t);
    }
    for (int i = 0; i < 12; ++i) put_r(d, TBL_CSY, n, 27 + i, t[i]);
    put_i(d, TBL_CSY, n, 39, 1);
  }
  kind = get_i(d, TBL_CSY, n, 2);
  d.csys_cached = true;
  d.csys_cached_number = n;
  d.csys_cached_kind = kind;
  std::copy(t, t + 12, d.csys_cached_transform);
  return true;
}

void to_cartesian(const float p[3], double q[3], int kind) {
  const double r = p[0];
  if (kind == 3 || kind == 2) {
    const double th = p[1] / 360.0 * 2.0 * kPi;
    double ct = std::cos(th), st = std::sin(th);
    if (!std::isfinite(ct) || !std::isfinite(st)) { ct = 1.0; st = 0.0; }
    if (kind == 3) {
      q[0] = r * ct; q[1] = r * st; q[2] = p[2];
    } else {
      const double ph = p[2] / 360.0 * 2.0 * kPi;
      double cp = std::cos(ph), sp = std::sin(ph);
      if (!std::isfinite(cp) || !std::isfinite(sp)) { cp = 1.0; sp = 0.0; }
      q[0] = r * ct * std::fabs(cp); q[1] = r * st * std::fabs(cp); q[2] = r * sp;
    }
  } else {
    q[0] = p[0]; q[1] = p[1]; q[2] = p[2];
  }
  for (int i = 0; i < 3; ++i)
    if (std::fabs(q[i]) < 5e-8) q[i] = 0.0;
}

bool node_global(DeckContext& d, std::int32_t node, double p[3]) {
  if (!present(d, TBL_NOD, node)) return false;
  float q[3] = {get_r(d, TBL_NOD, node, 2), get_r(d, TBL_NOD, node, 3), get_r(d, TBL_NOD, node, 4)};
  const int sys = get_i(d, TBL_NOD, node, 5);
  if (sys != 0 && csys_to_global(d, sys, q) != 0) return false;
  for (int i = 0; i < 3; ++i) p[i] = q[i];
  return true;
}

}  // namespace

void csys_drop_cached(DeckContext& d, int n) {
  if (d.csys_cached && d.csys_cached_number == n) d.csys_cached = false;
}

int csys_to_global(DeckContext& d, int n, float p[3]) {
  if (n == 0) return 0;
  int kind = 1;
  float t[12];
  if (!csys_matrix(d, n, kind, t)) return 2;
  double q[3];
  to_cartesian(p, q, kind);
  for (int i = 0; i < 3; ++i)
    p[i] = static_cast<float>(t[3 * i] * q[0] + t[3 * i + 1] * q[1] + t[3 * i + 2] * q[2] + t[9 + i]);
  return 0;
}

// ---------------------------------------------------------------- node access

int node_get(DeckContext& d, std::int32_t node, float point[3], std::int32_t& system) {
  point[0] = point[1] = point[2] = 0.0f;
  if (!present(d, TBL_NOD, node)) return 1;
  rec_read_fields(d, TBL_NOD, node, 2, 5);
  for (int i = 0; i < 3; ++i) point[i] = static_cast<float>(d.record_buffer[2 + i]);
  system = static_cast<std::int32_t>(d.record_buffer[5]);
  return 0;
}

void node_put(DeckContext& d, std::int32_t node, const float point[3], std::int32_t system) {
  if (node < 1 || node > d.ts.node_limit) return;
  put_i(d, TBL_NOD, node, 1, node);
  float p[3] = {point[0], point[1], point[2]};
  csys_to_global(d, system, p);  // an undefined system leaves the point as given
  for (int i = 0; i < 3; ++i) {
    put_r(d, TBL_NOD, node, 6 + i, p[i]);
    put_r(d, TBL_NOD, node, 2 + i, p[i]);
  }
  put_i(d, TBL_NOD, node, 5, 0);
}

namespace {

enum class Kind { None, Int, Real };

// Which fields of a record a transfer moves, and as what. The range asked is
// narrowed to the fields the table's kinds cover.
Kind field_kind(int table, std::int32_t record, int f) {
  switch (table) {
    case TBL_NOD: return f < 1 || f > 32 ? Kind::None : (f == 1 || f == 5) ? Kind::Int : Kind::Real;
    case TBL_ELE: return f < 1 || f > 96 ? Kind::None : Kind::Int;
    case TBL_EGR: return f == 2 ? Kind::Int : Kind::None;
    case TBL_MAS:
      if (record == 4) return f == 1 || f == 2 ? Kind::Int : Kind::None;
      if (record == 40) return f < 1 || f > 16 ? Kind::None : f <= 3 ? Kind::Real : Kind::Int;
      return Kind::None;
    case TBL_MSH:
      if (f < 1 || f > 21) return Kind::None;
      return f == 5 || f == 11 || f == 12 || f == 13 || f == 21 ? Kind::Real : Kind::Int;
    case TBL_LIN: return f < 1 || f > 22 ? Kind::None : f <= 10 ? Kind::Int : Kind::Real;
    case TBL_ARE: return f < 1 || f > 58 ? Kind::None : f <= 10 ? Kind::Int : Kind::Real;
    case TBL_VOL: return f < 1 || f > 10 ? Kind::None : Kind::Int;
    default: return Kind::None;
  }
}

// The fields a transfer moves: the element-type table always gives field 2 and
// master record 4 always moves fields 1 and 2, whatever range is asked.
void transfer_range(int table, std::int32_t record, int& first, int& last) {
  if (table == TBL_EGR) first = last = 2;
  else if (table == TBL_MAS && record == 4) { first = 1; last = 2; }
  first = std::max(first, 1);
  last = std::min(last, 96);
}

std::int32_t buffer_to_int(double v) {
  if (!(v == v)) return 0;
  return static_cast<std::int32_t>(std::clamp(std::trunc(v), -2147483648.0, 2147483647.0));
}

}  // namespace

void rec_read_fields(DeckContext& d, int table, std::int32_t record, int first, int last) {
  transfer_range(table, record, first, last);
  for (int f = first; f <= last; ++f) {
    const Kind k = field_kind(table, record, f);
    if (k == Kind::Int) d.record_buffer[f] = get_i(d, table, record, f);
    else if (k == Kind::Real) d.record_buffer[f] = get_r(d, table, record, f);
  }
}

void rec_write_fields(DeckContext& d, int table, std::int32_t record, int first, int last) {
  if (table == TBL_EGR) return;  // read only
  transfer_range(table, record, first, last);
  for (int f = first; f <= last; ++f) {
    const Kind k = field_kind(table, record, f);
    if (k == Kind::Int) put_i(d, table, record, f, buffer_to_int(d.record_buffer[f]));
    else if (k == Kind::Real) put_r(d, table, record, f, static_cast<float>(d.record_buffer[f]));
  }
}

// ---------------------------------------------------------------- commands

namespace {

// A node given in the active coordinate system.
void store_node(DeckContext& d, std::int32_t node, const float p[3]) { node_put(d, node, p, d.ts.current_csys); }

}  // namespace

void cmd_n(DeckContext& d, int) {
  const int tag = d.cmd.format_flag;
  std::int32_t node = 0;
  if (field_get_int(d, node, 0, 0, 0, tag == 0 ? 2 : 3) != 0) return deck_reject_command();
  if (node > d.ts.node_limit) {
    // A repeat or a generator that runs past the table: said, not lost silently.
    deck_note(d, "Line " + std::to_string(deck_line_number(d)) + ": node " + std::to_string(node) +
                     " is past the capacity of " + std::to_string(d.ts.node_limit) + " nodes; the command is ignored");
    return deck_reject_command();
  }
  if (node < 1) return deck_reject_command();
  const bool angle = tag != 0 && d.cmd.field(2) == "ANG";
  int first = 3;
  if (tag != 0) first = angle || d.cmd.field(4).find('.') != std::string::npos ? 4 : 4 + tag;
  float p[3];
  for (int i = 0; i < 3; ++i)
    if (field_get_real(d, p[i], 0.0f, 0.0f, 0.0f, first + i) != 0) return deck_reject_command();
  d.ts.previous_node = d.ts.last_node;
  d.ts.last_node = node;
  if (angle) {
    put_i(d, TBL_NOD, node, 29, d.ts.circle_system);
    return;
  }
  store_node(d, node, p);
}

void cmd_nblock(DeckContext& d, int) {
  LineSource* src = d.reading;
  std::string line;
  std::vector<FormatItem> items;
  const bool have_format = src != nullptr && src->next(line);
  bool format_ok = have_format && parse_block_format(line, items) && !items.empty() && items[0].kind == 'i';
  std::vector<std::size_t> coords;  // items holding x, y, z
  for (std::size_t i = 0; format_ok && i < items.size() && coords.size() < 3; ++i)
    if (items[i].kind == 'r') coords.push_back(i);
  if (coords.size() < 3) format_ok = false;
  if (!format_ok) {
    if (have_format && block_line_ends_block(line)) src->push_back(line);
    if (d.ui.stop_box) d.ui.stop_box("NBLOCK format line cannot be read:\r" + line);
    return;
  }
  const std::int32_t count = d.numoff.node;
  std::int64_t nodes_read = 0, highest_read = 0;
  // A line that cannot be read, or whose numbers the tables cannot take, is
  // told and skipped; the block goes on to its end line.
  while (src->next(line)) {
    if (block_line_ends_block(line)) {
      src->push_back(line);  // the end line N,R5.3,LOC,-1 or the next command
      break;
    }
    std::vector<std::string_view> f = cut_fields(line, items);
    std::int64_t node = 0;
    if (!fixed_int(f[0], node)) {
      block_line_skipped(d, "NBLOCK", line, "cannot be read");
      continue;
    }
    if (node == -1) break;  // the block's own end line
    double v[3];
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
      const std::size_t c = coords[static_cast<std::size_t>(i)];
      ok = ok && fixed_real(f[c], items[c].decimals, v[i]);
    }
    if (!ok) {
      block_line_skipped(d, "NBLOCK", line, "cannot be read");
      continue;
    }
    if (node < 1 || node > d.ts.node_limit) {
      block_line_skipped(d, "NBLOCK", line, "names a node outside 1 to " + std::to_string(d.ts.node_limit));
      continue;
    }
    // Coordinates are single precision: a value beyond it is refused as N
    // refuses it, never stored as an infinity.
    float p[3] = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2])) {
      block_line_skipped(d, "NBLOCK", line, "has a coordinate out of range");
      continue;
    }
    d.ts.last_node = d.ts.previous_node = static_cast<std::int32_t>(node);
    store_node(d, static_cast<std::int32_t>(node), p);
    ++nodes_read;
    highest_read = std::max(highest_read, node);
  }
  // NUMOFF's node figure is a cross-check when the deck gives one: it is
  // met by the number of nodes read or by the highest node number.
  if (count > 0 && nodes_read != count && highest_read != count) {
    if (d.ui.stop_box)
      d.ui.stop_box("Nodes in NUMOFF,NODE=" + num12(count) + "\r Nodes in NBLOCK =" + num12(nodes_read));
  }
}

void cmd_ndele(DeckContext& d, int) {
  std::int32_t first = 0, last = 0, inc = 0;
  std::int64_t n = 0;
  if (field_get_range(d, 1, d.ts.node_limit, first, last, inc, n) != 0) return deck_reject_command();
  for (std::int64_t i = 0; i < n; ++i) {
    const auto node = static_cast<std::int32_t>(first + i * inc);
    put_i(d, TBL_DSP, node, 1, 0);
    put_i(d, TBL_LOD, node, 1, 0);
    put_i(d, TBL_NOD, node, 1, 0);
  }
  if (first == d.ts.previous_node) d.ts.previous_node = 0;
  if (first == d.ts.last_node) d.ts.last_node = d.ts.previous_node;
  if (first != last && last == d.ts.last_node) d.ts.last_node = 0;
}

}  // namespace deck
