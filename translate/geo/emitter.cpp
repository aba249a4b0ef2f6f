// Field forms and the line emitter of the command file. Every write to the
// file is checked; after a failed write the writer stops and reports it.
#include "translate/geo/emitter.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace geo {

std::string fmt_int(std::int64_t value, int w) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
    return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

std::string fmt_text(std::string_view text, int w) {
    const std::size_t uw = static_cast<std::size_t>(w);
    if (text.size() >= uw) return std::string(text.substr(0, uw));
    return std::string(uw - text.size(), ' ') + std::string(text);
}

namespace {

std::string right(const std::string& s, int w) {
    if (static_cast<int>(s.size()) >= w) return s;
    return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

// Places a signed text in w characters: drops the 0 before the point of a
// negative value that is one too wide; asterisks when it still does not fit.
std::string fit(std::string body, bool negative, int w) {
    std::string s = negative ? "-" + body : body;
    if (static_cast<int>(s.size()) > w && negative && body.size() > 1 && body[0] == '0' && body[1] == '.')
        s = "-" + body.substr(1);
    if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
    return right(s, w);
}

}  // namespace

std::string fmt_real(float value, int w, int d) {
    const double v = static_cast<double>(value);
    char buf[64];
    if (v == 0.0) {
        return fit("0." + std::string(static_cast<std::size_t>(d > 1 ? d - 1 : 0), '0'), false, w - 4) + "    ";
    }
    const bool negative = v < 0.0;
    const double m = std::fabs(v);
    if (!std::isfinite(m)) return std::string(static_cast<std::size_t>(w), '*');
    // The magnitude rounded to d significant digits: mantissa digits and exponent X.
    std::snprintf(buf, sizeof buf, "%.*e", d - 1, m);
    const char* epos = std::strchr(buf, 'e');
    const int x = std::atoi(epos + 1);
    if (x >= -1 && x <= d - 1) {
        const int before = x >= 0 ? x + 1 : 0;
        std::snprintf(buf, sizeof buf, "%#.*f", d - before, m);
        std::string body = buf;
        if (body[0] == '.') body = "0" + body;
        std::string f = fit(body, negative, w - 4);
        return f + "    ";
    }
    std::string digits;
    for (const char* p = buf; p < epos; ++p)
        if (*p != '.') digits += *p;
    const int e = x + 1;
    char tail[16];
    std::snprintf(tail, sizeof tail, "E%c%02d", e < 0 ? '-' : '+', std::abs(e));
    return fit("0." + digits + tail, negative, w);
}

std::vector<std::string> emit_pieces(std::string_view raw) {
    std::string sq;
    std::vector<std::size_t> commas;  // 1-based positions in the squeezed line
    for (char c : raw) {
        if (c == ' ') continue;
        sq += c;
        if (c == ',') commas.push_back(sq.size());
    }
    const std::size_t len = sq.size();
    // Comma entry k (1-based); the entry behind the last comma holds the length.
    const auto entry = [&](std::size_t k) -> std::size_t {
        if (k == 0) return 0;
        if (k <= commas.size()) return commas[k - 1];
        return k == commas.size() + 1 ? len : 0;
    };
    // The cut after the largest multiple-of-4 comma below the first comma past limit.
    const auto cut_at = [&](std::size_t limit, std::size_t first_k, std::size_t last_k) {
        std::size_t j = last_k + 1;
        for (std::size_t k = first_k; k <= last_k; ++k)
            if (entry(k) > limit) {
                j = k;
                break;
            }
        const std::size_t m = j % 4 == 0 ? j - 4 : j - j % 4;
        return entry(m);
    };
    std::vector<std::string> pieces;
    if (len <= 79) {
        pieces.push_back(sq);
    } else {
        const std::size_t cut1 = cut_at(79, 1, 60);
        std::size_t cut2 = len;
        if (len >= 151) {
            cut2 = cut_at(159, 1, 12);
            if (cut2 <= cut1) cut2 = len;  // no later cut: the rest is one piece
        }
        pieces.push_back(sq.substr(0, cut1) + "&");
        if (cut2 < len) {
            pieces.push_back(sq.substr(cut1, cut2 - cut1) + "&");
            pieces.push_back(sq.substr(cut2));
        } else {
            pieces.push_back(sq.substr(cut1));
        }
    }
    // A piece longer than 79 characters runs on to a further physical line.
    std::vector<std::string> lines;
    for (const std::string& p : pieces) {
        if (p.empty()) {
            lines.push_back(p);
            continue;
        }
        for (std::size_t i = 0; i < p.size(); i += 79) lines.push_back(p.substr(i, 79));
    }
    return lines;
}

bool geo_write_raw(GeoState& g, std::string_view line) {
    if (g.failed) return false;
    if (g.out == nullptr || std::fwrite(line.data(), 1, line.size(), g.out) != line.size() ||
        std::fputc('\n', g.out) == EOF) {
        g.failed = true;
        g.write_errno = errno != 0 ? errno : EIO;
        return false;
    }
    return true;
}

bool geo_emit_line(GeoState& g, std::string_view raw) {
    if (g.failed) return false;
    ++g.line_count;
    const std::int64_t pct = g.line_count / (g.divisor > 0 ? g.divisor : 1);
    if (pct != g.last_percent) {
        if (pct <= 100 && g.ui.progress) g.ui.progress(static_cast<int>(pct));
        g.last_percent = static_cast<int>(std::min<std::int64_t>(pct, 1000000));
    }
    for (const std::string& l : emit_pieces(raw))
        if (!geo_write_raw(g, l)) return false;
    return true;
}

}  // namespace geo
