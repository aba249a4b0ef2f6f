// Face-angle statistics of the loaded model for the diagnostic log: the angle
// at every corner of every polygon face, the largest and smallest with their
// elements, and the shares beyond 5-degree thresholds. Reads the model's
// element records and node coordinates; writes through info_log.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "solver/frame/diaglog.h"
#include "solver/frame/model.h"
#include "solver/frame/report.h"

namespace frame {

// Measures the angle at the corners of the elements' polygon faces, tallies the angles and turns
// the tallies into log text. One FaceAngleStats, local to report_face_angles, carries the data:
// the element walk fills it through face_angles_add, and face_angles_text reads it once the walk
// is over. Both extremes start at 60 degrees, so one angle moves at most one of them, and a model
// whose angles are all exactly 60 logs nothing.
void face_angles_add(FaceAngleStats& s, double degrees, int element) {
    ++s.count;
    if (degrees > s.maximum) {
        s.maximum = degrees;
        s.maximum_element = element;
    } else if (degrees < s.minimum) {
        s.minimum = degrees;
        s.minimum_element = element;
    }
    // The tallies are cumulative: 12 degrees counts in below[2] to below[11], the limits 15 to 60.
    // An angle equal to a limit does not count for it.
    for (int k = 0; k < 12; ++k)
        if (degrees < 5.0 * (k + 1)) ++s.below[k];
    for (int k = 0; k < 24; ++k)
        if (degrees > 60.0 + 5.0 * k) ++s.above[k];
}

namespace {

void append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void append(std::string& out, const char* format, ...) {
    char line[160];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    // vsnprintf returns the full length even when it cuts the text, so the length is capped at the
    // 159 characters the buffer holds.
    if (n > 0) out.append(line, std::min<std::size_t>(static_cast<std::size_t>(n), sizeof line - 1));
}

}  // namespace

std::string face_angles_text(const FaceAngleStats& s) {
    std::string out;
    if (s.maximum_element != 0) {
        append(out, "Maximum face angle: %.2f degrees, element %d\n", s.maximum, s.maximum_element);
        for (int t = 120; t <= 175; t += 5) {
            long n = s.above[(t - 60) / 5];
            // Counts cannot grow as the limit rises, so the first zero ends the list; t = 120
            // reads above[12].
            if (n == 0) break;
            append(out, "%#8.2g%% face angles greater than %d degrees\n", n * 100.0 / s.count, t);
        }
    }
    if (s.minimum_element != 0) {
        append(out, "\nMinimum face angle: %.3g degrees, element %d\n", s.minimum, s.minimum_element);
        for (int t = 15; t >= 5; t -= 5) {
            long n = s.below[t / 5 - 1];
            if (n == 0) break;
            append(out, "%#8.2g%% face angles less than %d degrees\n", n * 100.0 / s.count, t);
        }
    }
    return out;
}

void report_face_angles() {
    FaceAngleStats s;
    const std::uint32_t* r = model.elements.data();
    const std::uint32_t* end = r + model.elements.size();
    // i also advances past skipped elements, which keeps it in step with element_map.
    for (std::size_t i = 0; r < end; ++i, elem_next(&r)) {
        int kind = elem_kind(r);
        if (kind == kKindPlaneTri) kind = kKindShellTri;
        if (kind == kKindPlaneQuad) kind = kKindShellQuad;
        if (kind >= kElementKinds) continue;
        const ElementKindEntry& k = element_kind_table[kind];
        const std::int32_t* nodes = elem_nodes(r);
        int number = i < model.element_map.size() ? model.element_map[i] + 1 : static_cast<int>(i) + 1;
        for (int f = 0; f < k.faces; ++f) {
            const FaceRecord& face = k.face[f];
            int n = face.corner_count;
            if (n <= 2) continue;
            for (int c = 0; c < n; ++c) {
                const float* p = &model.coords[3 * static_cast<std::size_t>(nodes[face.corner[c]])];
                // Neighbours wrap round the face: corner 0 of a quadrilateral takes corners 3 and
                // 1.
                const float* a = &model.coords[3 * static_cast<std::size_t>(nodes[face.corner[(c + n - 1) % n]])];
                const float* b = &model.coords[3 * static_cast<std::size_t>(nodes[face.corner[(c + 1) % n]])];
                double u[3], v[3];
                for (int j = 0; j < 3; ++j) {
                    u[j] = static_cast<double>(a[j]) - p[j];
                    v[j] = static_cast<double>(b[j]) - p[j];
                }
                double cx = u[1] * v[2] - u[2] * v[1];
                double cy = u[2] * v[0] - u[0] * v[2];
                double cz = u[0] * v[1] - u[1] * v[0];
                double cross = std::sqrt(cx * cx + cy * cy + cz * cz);
                double dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
                // atan2 needs no division by the edge lengths, so a collapsed edge gives 0 degrees
                // and not NaN.
                face_angles_add(s, 57.29577951308232 * std::atan2(cross, dot), number);
            }
        }
    }
    std::string text = face_angles_text(s);
    // The text holds percent signs, so it is passed as an argument and not as the format.
    if (!text.empty()) info_log("%s", text.c_str());
}

}  // namespace frame
