// Nodal values and couplings of the command file: prescribed displacements
// (DND), rotation flags (RFND), velocities (VND) and the single-value nodal
// lines (NTND, HFND, QND, NPND, NJND) over runs of consecutive nodes, and the
// coupled sets (CPDOF, CPCNS) and constraint equations (CPEQN, CPEQNVAL).
#include <algorithm>
#include <array>
#include <string>

#include "translate/geo/emitter.h"
#include "translate/geo/writer.h"
#include "translate/shell/model_store.h"

namespace geo {

using namespace shell;

namespace {

std::int32_t gi(GeoState& g, int t, std::int32_t r, int f) { return store_get_int(*g.store, t, r, f); }
float gr(GeoState& g, int t, std::int32_t r, int f) { return store_get_real(*g.store, t, r, f); }
std::string int6(std::int64_t v) { return fmt_int(v, 6); }
std::string int8(std::int64_t v) { return fmt_int(v, 8); }
std::string real12(float v) { return fmt_real(v, 12, 6); }

std::int64_t pow10(int d) {
  std::int64_t p = 1;
  while (d-- > 0) p *= 10;
  return p;
}

// Digit d (1 = units) of a flag word. The displacement words count a digit as
// set when the word's part from that digit down exceeds half a unit of it.
bool digit_set_rounded(std::int32_t w, int d) {
  const std::int64_t part = static_cast<std::int64_t>(w) % pow10(d);
  return d == 1 ? part > 0 : part > 5 * pow10(d - 2);
}
int digit(std::int32_t w, int d) { return static_cast<int>((static_cast<std::int64_t>(w) / pow10(d - 1)) % 10); }

const char* const kComponent[] = {",UX", ",UY", ",UZ", ",RX", ",RY", ",RZ"};
const char* const kVelocity[] = {",VX", ",VY", ",VZ"};

// `.DSP` fields.
constexpr int kDspCsys = 2, kDspFlags = 3, kDspValues = 4, kDspTimeCurves = 36, kDspRotFlags = 18, kDspVelFlags = 24;

// A run of consecutive nodes with equal values: its first and last node.
struct Run {
  bool open = false;
  std::int32_t start = 0, end = 0;
};

// The six displacement components of a run.
struct Components {
  std::array<bool, 6> set{};
  std::array<float, 6> value{};
};

void write_dnd(GeoState& g, const Run& run, Components c, std::int32_t curve_record, bool with_curves) {
  for (int k = 0; k < 6; ++k) {
    if (!c.set[static_cast<std::size_t>(k)]) continue;
    if (with_curves) {
      g.tc_written = g.tc;
      g.tc = gi(g, TBL_DSP, curve_record, kDspTimeCurves + k);
    }
    const float v = c.value[static_cast<std::size_t>(k)];
    std::string line = "DND  ," + int8(run.start) + kComponent[k];
    line += v == 0.0f ? "," : "," + real12(v);
    line += "," + int8(run.end) + ",";
    for (int j = k + 1; j < 6; ++j)
      if (c.set[static_cast<std::size_t>(j)] && c.value[static_cast<std::size_t>(j)] == v) {
        line += kComponent[j];
        c.set[static_cast<std::size_t>(j)] = false;
      }
    geo_emit_line(g, line);
    if (with_curves) geo_actset_tc(g);
  }
}

void write_rfnd(GeoState& g, const Run& run, std::array<bool, 6> set) {
  for (int k = 0; k < 6; ++k) {
    if (!set[static_cast<std::size_t>(k)]) continue;
    std::string line = "RFND ," + int8(run.start) + kComponent[k] + "," + int8(run.end) + ",";
    for (int j = k + 1; j < 6; ++j)
      if (set[static_cast<std::size_t>(j)]) {
        line += kComponent[j];
        set[static_cast<std::size_t>(j)] = false;
      }
    geo_emit_line(g, line);
  }
}

void write_displacements(GeoState& g, std::int32_t highest) {
  Run dnd, rfnd;
  Components dnd_run, prev;
  std::int32_t dnd_word = 0, rfnd_word = 0, dnd_curves = 0;
  std::array<bool, 6> rfnd_set{};
  bool prev_dnd = false, prev_rfnd = false;
  for (std::int32_t r = 1; r <= highest && !g.failed; ++r) {
    if (gi(g, TBL_DSP, r, 1) == 0) {
      prev_dnd = prev_rfnd = false;
      continue;
    }
    g.cs_written = g.cs;
    const std::int32_t word = gi(g, TBL_DSP, r, kDspFlags);
    Components c;
    if (word > 0) {
      g.cs = gi(g, TBL_DSP, r, kDspCsys);
      for (int k = 0; k < 6; ++k) {
        c.set[static_cast<std::size_t>(k)] = digit_set_rounded(word, k + 1);
        c.value[static_cast<std::size_t>(k)] = c.set[static_cast<std::size_t>(k)] ? gr(g, TBL_DSP, r, kDspValues + k) : 0.0f;
      }
      const bool joins = prev_dnd && word == dnd_word && c.value == prev.value && g.cs == g.cs_written;
      if (joins) {
        dnd.end = r;
      } else {
        if (dnd.open) write_dnd(g, dnd, dnd_run, dnd_curves, true);
        dnd = Run{true, r, r};
        dnd_run = c;
        dnd_curves = r;
      }
      prev = c;
      dnd_word = word;
    }
    prev_dnd = word > 0;
    const std::int32_t rword = gi(g, TBL_DSP, r, kDspRotFlags);
    if (rword > 0) {
      const bool joins = prev_rfnd && rword == rfnd_word && g.cs == g.cs_written;
      if (!joins) {
        if (rfnd.open) write_rfnd(g, rfnd, rfnd_set);
        rfnd = Run{true, r, r};
        for (int k = 0; k < 6; ++k) rfnd_set[static_cast<std::size_t>(k)] = digit_set_rounded(rword, k + 1);
      } else {
        rfnd.end = r;
      }
      rfnd_word = rword;
    }
    prev_rfnd = rword > 0;
    geo_actset_cs(g);
  }
  if (dnd.open) write_dnd(g, dnd, dnd_run, dnd_curves, false);
  if (rfnd.open) write_rfnd(g, rfnd, rfnd_set);
}

void write_velocities(GeoState& g, std::int32_t highest) {
  for (int i = 1; i <= 3; ++i) {
    Run run;
    float run_value = 0.0f;
    int run_digit = 0;
    bool prev = false;
    const auto flush = [&] {
      if (run.open)
        geo_emit_line(g, "VND  ," + int8(run.start) + kVelocity[i - 1] + "," + real12(run_value) + "," + int8(run.end));
    };
    for (std::int32_t r = 1; r <= highest && !g.failed; ++r) {
      const std::int32_t word = gi(g, TBL_DSP, r, 1) == 0 ? 0 : gi(g, TBL_DSP, r, kDspVelFlags);
      const int dg = word > 0 ? digit(word, i) : 0;
      if (dg == 0) {
        prev = false;
        continue;
      }
      const float v = gr(g, TBL_DSP, r, kDspVelFlags + i);
      if (prev && dg == run_digit && v == run_value) {
        run.end = r;
      } else {
        flush();
        run = Run{true, r, r};
        run_value = v;
        run_digit = dg;
      }
      prev = true;
    }
    flush();
  }
}

// One single-value pass: the flag word and its digit, the value, and the
// time-curve and (0 = none) temperature-curve fields.
struct ValuePass {
  const char* name;
  int word_field, digit, value_field, time_curve_field, temp_curve_field;
};

void write_value_pass(GeoState& g, std::int32_t highest, const ValuePass& p) {
  Run run;
  float run_value = 0.0f;
  int run_digit = 0;
  bool prev = false;
  const auto flush = [&] {
    if (run.open)
      geo_emit_line(g, std::string(p.name) + "," + int8(run.start) + "," + real12(run_value) + "," + int8(run.end));
  };
  for (std::int32_t r = 1; r <= highest && !g.failed; ++r) {
    const std::int32_t word = gi(g, TBL_DSP, r, 1) == 0 ? 0 : gi(g, TBL_DSP, r, p.word_field);
    const int dg = word > 0 ? digit(word, p.digit) : 0;
    if (dg == 0) {
      prev = false;
      continue;
    }
    g.tc_written = g.tc;
    g.tc = gi(g, TBL_DSP, r, p.time_curve_field);
    bool curves_same = g.tc == g.tc_written;
    if (p.temp_curve_field != 0) {
      g.tp_written = g.tp;
      g.tp = gi(g, TBL_DSP, r, p.temp_curve_field);
      curves_same = curves_same && g.tp == g.tp_written;
    }
    const float v = gr(g, TBL_DSP, r, p.value_field);
    if (prev && dg == run_digit && v == run_value && curves_same) {
      run.end = r;
    } else {
      flush();
      run = Run{true, r, r};
      run_value = v;
      run_digit = dg;
    }
    geo_actset_tc(g);
    if (p.temp_curve_field != 0) geo_actset_tp(g);
    prev = true;
  }
  flush();
}

const char* dof_label(std::int32_t code) {
  static const char* const kLabels[] = {"UX  ", "UY  ", "UZ  ", "RX  ", "RY  ", "RZ  ", "TEMP"};
  return code >= 1 && code <= 7 ? kLabels[code - 1] : nullptr;
}

// Nodes of a CPCNS record: c of them from field first, at most max.
std::string cpcns_nodes(GeoState& g, std::int32_t r, int count_field, int max) {
  const int c = std::clamp(gi(g, TBL_ICT, r, count_field), 0, max);
  std::string s = "," + int8(c);
  for (int i = 0; i < c; ++i) s += "," + int8(gi(g, TBL_ICT, r, count_field + 1 + i));
  return s;
}

}  // namespace

void geo_write_nodal_values(GeoState& g) {
  g.cs = -1;
  g.tp = -1;
  if (g.counts[TBL_ITC].in_use > 0) g.tc = -1;
  const std::int32_t highest = store_highest_record(*g.store, TBL_DSP);
  write_displacements(g, highest);
  write_velocities(g, highest);
  static const ValuePass kPasses[] = {
      {"NTND ", 12, 1, 13, 14, 0}, {"HFND ", 12, 4, 16, 15, 17}, {"QND  ", 12, 7, 19, 22, 23},
      {"NPND ", 30, 1, 31, 32, 0}, {"NJND ", 30, 7, 33, 34, 0}};
  for (const ValuePass& p : kPasses) write_value_pass(g, highest, p);
}

void geo_write_couplings(GeoState& g) {
  g.cs = -1;
  std::int64_t set_number = 0;
  const std::int32_t sets = std::min(gi(g, TBL_MAS, 4, 6), 2500);
  for (std::int32_t n = 1; n <= sets && !g.failed; ++n) {
    const std::int32_t r = 2 * n - 1;
    const int m = std::clamp(gi(g, TBL_ICT, r, 5), 0, 91);
    const char* label = dof_label(gi(g, TBL_ICT, r, 3));
    if (gi(g, TBL_ICT, r, 2) == 0 || m == 0 || label == nullptr) continue;
    g.cs_written = g.cs;
    g.cs = gi(g, TBL_ICT, r, 4);
    geo_actset_cs(g);
    // Sets of more than nine nodes become several sets that share the first node.
    const int lines = std::max(1, (m - 1 + 7) / 8);
    const std::int32_t first = gi(g, TBL_ICT, r, 6);
    for (int i = 1; i <= lines; ++i) {
      const int from = 8 * i - 6, to = std::min(8 * i, m - 1) + 1;
      const int count = 1 + std::max(0, to - from + 1);
      std::string line = "CPDOF," + int6(++set_number) + "," + fmt_text(label, 4) + "," + int8(count) + "," + int8(first);
      for (int k = from; k <= to; ++k) line += "," + int8(gi(g, TBL_ICT, r, 5 + k));
      if (count + 1 < 10) line += ",";
      geo_emit_line(g, line);
    }
  }
  const std::int32_t type1 = std::min(gi(g, TBL_MAS, 4, 21), 2500);
  for (std::int32_t j = 1; j <= type1 && !g.failed; ++j) {
    const std::int32_t r = 2 * j - 1;
    if (gi(g, TBL_ICT, r, 21) == 0) continue;
    geo_emit_line(g, "CPCNS," + int6(gi(g, TBL_ICT, r, 21)) + ",1," + int6(gi(g, TBL_ICT, r, 22)) + "," +
                         int8(gi(g, TBL_ICT, r, 24)) + "," + int8(gi(g, TBL_ICT, r, 25)));
  }
  const std::int32_t type2 = std::min(gi(g, TBL_MAS, 4, 22), 2500);
  for (std::int32_t j = 1; j <= type2 && !g.failed; ++j) {
    const std::int32_t r = 2 * j - 1;
    if (gi(g, TBL_ICT, r, 41) == 0) continue;
    geo_emit_line(g, "CPCNS," + int6(gi(g, TBL_ICT, r, 41)) + ",2," + int8(gi(g, TBL_ICT, r, 42)) +
                         cpcns_nodes(g, r, 43, 4));
  }
  const std::int32_t type3 = std::min(gi(g, TBL_MAS, 4, 23), 2500);
  for (std::int32_t j = 1; j <= type3 && !g.failed; ++j) {
    const std::int32_t r = 2 * j - 1;
    if (gi(g, TBL_ICT, r, 61) == 0) continue;
    geo_emit_line(g, "CPCNS," + int6(gi(g, TBL_ICT, r, 61)) + ",3," + int8(gi(g, TBL_ICT, r, 62)) +
                         cpcns_nodes(g, r, 63, 9));
  }
  const std::int32_t equations = std::min(gi(g, TBL_MAS, 4, 7), 2500);
  for (std::int32_t n = 1; n <= equations && !g.failed; ++n) {
    const std::int32_t r = 2 * n;
    const std::int32_t e = gi(g, TBL_ICT, r, 2);
    if (e == 0) continue;
    const float constant = gr(g, TBL_ICT, r, 3);
    const int t = std::clamp(gi(g, TBL_ICT, r, 4), 0, 10);
    const int lines = (t - 1) / 3 + 1;
    for (int i = 1; i <= lines; ++i) {
      const int from = 3 * i - 2, to = std::min(3 * i, t);
      std::string line = "CPEQN," + int8(e) + "," + int8(from) + "," + int8(std::max(0, to - from + 1));
      for (int k = from; k <= to; ++k) {
        const char* label = dof_label(gi(g, TBL_ICT, r, 3 * k + 3));
        line += "," + int8(gi(g, TBL_ICT, r, 3 * k + 2)) + "," + std::string(label ? label : "  ").substr(0, 2) + "," +
                real12(gr(g, TBL_ICT, r, 3 * k + 4));
      }
      geo_emit_line(g, line);
    }
    if (constant != 0.0f) geo_emit_line(g, "CPEQNVAL," + int6(e) + "," + real12(constant));
  }
}

}  // namespace geo
