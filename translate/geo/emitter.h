// The command file's line emitter and field forms: integers, texts and
// general reals of fixed widths, and the squeeze and cut of one command line
// into physical lines of at most 79 characters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "translate/geo/geo_state.h"

namespace geo {

// Decimal, right-justified in w characters; w asterisks when it does not fit.
std::string fmt_int(std::int64_t value, int w);
// The leftmost w characters; a shorter text right-justified.
std::string fmt_text(std::string_view text, int w);
// General real of w characters with d significant digits (12/6, 16/6, 16/9).
std::string fmt_real(float value, int w, int d);

// The physical lines of one command line: blanks removed, cut after the 4th,
// 8th ... comma with "&" when longer than 79, pieces wrapped at 79.
std::vector<std::string> emit_pieces(std::string_view raw);

// Writes one command line to g.out and advances the progress. False once a
// write has failed (nothing more is written then).
bool geo_emit_line(GeoState& g, std::string_view raw);
// Writes one physical line as it stands (header, title). False on failure.
bool geo_write_raw(GeoState& g, std::string_view line);

}  // namespace geo
