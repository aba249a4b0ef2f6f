// Coordinate-system commands: LOCAL and CLOCAL (origin and angles), CS (three
// nodes), CSKP (three keypoints), CSDELE and CSCIR. A definition is worked out
// completely before anything is written, so a refused one leaves the table as
// it was; a new system becomes the active one.
#include <string>

#include "translate/deck/csys.h"
#include "translate/deck/deck_reader.h"
#include "translate/deck/handlers.h"
#include "translate/deck/store_access.h"

namespace deck {

using namespace shell;

namespace {

// `.MSH` fields of a keypoint: its number while it exists, its global point.
constexpr int kKeypointNumber = 6;
constexpr int kKeypointPoint = 11;

std::string system_range_text(const DeckContext& d) {
    return "coordinate system numbers run from " + std::to_string(kFirstDeckSystem) + " to " +
           std::to_string(d.ts.csys_limit);
}

// System number and type of a definition; false (refused) when either is out
// of range.
bool read_number_and_type(DeckContext& d, const char* command, int number_field, std::int32_t& number,
                          std::int32_t& type) {
    const bool number_bad = field_probe_int(d, number, 0, kFirstDeckSystem, d.ts.csys_limit, number_field) != 0;
    if (number_bad) {
        deck_refuse(d, command, system_range_text(d));
        return false;
    }
    return field_get_int(d, type, 0, 0, 2, number_field + 1) == 0;
}

// Writes a defined system: number, kind, how it was defined, the three points
// when given, and its transform; it becomes the active system.
void define_system(DeckContext& d, std::int32_t n, std::int32_t type, int how, const std::int32_t* points,
                   const CoordTransform& t) {
    put_i(d, TBL_CSY, n, 1, n);
    put_i(d, TBL_CSY, n, kCsyKind, csys_kind_of_type(type));
    put_i(d, TBL_CSY, n, kCsyHow, how);
    if (points != nullptr)
        for (int i = 0; i < 3; ++i) put_i(d, TBL_CSY, n, kCsyPoints + i, points[i]);
    csys_store_transform(d, n, t);
    d.ts.current_csys = n;
}

}  // namespace

void cmd_local(DeckContext& d, int) {
    enum class Form { Full, Origin, Angle, Parameter };
    const int s = d.cmd.format_flag == 1 ? 1 : 0;
    Form form = Form::Full;
    if (s == 1) {
        if (field_is(d, 2, "LOC"))
            form = Form::Origin;
        else if (field_is(d, 2, "ANG"))
            form = Form::Angle;
        else if (field_is(d, 2, "PRM"))
            form = Form::Parameter;
    }
    const std::string command = d.cmd.word();
    std::int32_t n = 0, type = 0;
    if (!read_number_and_type(d, command.c_str(), s + 2, n, type)) return deck_reject_command();
    float origin[3] = {0, 0, 0}, angles[3] = {0, 0, 0};
    if (form == Form::Full || form == Form::Origin)
        for (int i = 0; i < 3; ++i)
            if (field_get_real(d, origin[i], 0.0f, 0.0f, 0.0f, s + 4 + i) != 0) return deck_reject_command();
    if (form == Form::Full || form == Form::Angle) {
        const int first = form == Form::Full ? s + 7 : s + 4;
        for (int i = 0; i < 3; ++i)
            if (field_get_real(d, angles[i], 0.0f, 0.0f, 0.0f, first + i) != 0) return deck_reject_command();
    }
    // The origin is given in the active system.
    if ((form == Form::Full || form == Form::Origin) && csys_to_global(d, d.ts.current_csys, origin) != 0) {
        deck_refuse(d, command,
                    "the active coordinate system " + std::to_string(d.ts.current_csys) + " is not defined");
        return deck_reject_command();
    }
    if (form == Form::Angle)
        for (int i = 0; i < 3; ++i) origin[i] = get_r(d, TBL_CSY, n, kCsyOrigin + i);

    if (form == Form::Full || form == Form::Angle) {
        for (int i = 0; i < 3; ++i) put_r(d, TBL_CSY, n, kCsyOrigin + i, origin[i]);
        define_system(d, n, type, 6, nullptr, csys_frame_from_angles(angles, origin));
        return;
    }
    // Origin and parameter lines only prepare the record: the transform and the
    // active system stay. A record that has no transform yet is made from its
    // origin and angles when it is first used.
    put_i(d, TBL_CSY, n, 1, n);
    put_i(d, TBL_CSY, n, kCsyKind, csys_kind_of_type(type));
    put_i(d, TBL_CSY, n, kCsyHow, 6);
    if (form == Form::Origin)
        for (int i = 0; i < 3; ++i) put_r(d, TBL_CSY, n, kCsyOrigin + i, origin[i]);
    csys_drop_cached(d, n);
}

void cmd_cs(DeckContext& d, int) {
    std::int32_t n = 0, type = 0, nodes[3] = {0, 0, 0};
    if (!read_number_and_type(d, "CS", 2, n, type)) return deck_reject_command();
    for (int i = 0; i < 3; ++i)
        if (field_get_int(d, nodes[i], 0, 1, d.ts.node_limit, 4 + i) != 0) return deck_reject_command();
    if (nodes[0] == nodes[1] || nodes[1] == nodes[2] || nodes[0] == nodes[2]) {
        deck_refuse(d, "CS", "the three nodes are not three different nodes");
        return deck_reject_command();
    }
    float p[3][3];
    for (int i = 0; i < 3; ++i) {
        if (node_global_coords(d, nodes[i], p[i]) != 0) {
            deck_refuse(d, "CS", "node " + std::to_string(nodes[i]) + " is not defined");
            return deck_reject_command();
        }
    }
    CoordTransform t;
    if (!csys_frame_from_points(p[0], p[1], p[2], t)) {
        deck_refuse(d, "CS",
                    "nodes " + std::to_string(nodes[0]) + ", " + std::to_string(nodes[1]) + " and " +
                        std::to_string(nodes[2]) + " lie on one line");
        return deck_reject_command();
    }
    define_system(d, n, type, 4, nodes, t);
}

void cmd_cskp(DeckContext& d, int) {
    std::int32_t n = 0, type = 0, kps[3] = {0, 0, 0};
    if (!read_number_and_type(d, "CSKP", 2, n, type)) return deck_reject_command();
    for (int i = 0; i < 3; ++i)
        if (field_get_int(d, kps[i], 0, 1, d.ts.node_limit, 4 + i) != 0) return deck_reject_command();
    if (kps[0] == kps[1] || kps[1] == kps[2] || kps[0] == kps[2]) {
        deck_refuse(d, "CSKP", "the three keypoints are not three different keypoints");
        return deck_reject_command();
    }
    // Keypoints are kept in global Cartesian coordinates, so the frame through
    // them is the system's transform whatever system is active.
    float p[3][3];
    for (int i = 0; i < 3; ++i) {
        if (get_i(d, TBL_MSH, kps[i], kKeypointNumber) != kps[i]) {
            deck_refuse(d, "CSKP", "keypoint " + std::to_string(kps[i]) + " is not defined");
            return deck_reject_command();
        }
        for (int c = 0; c < 3; ++c) p[i][c] = get_r(d, TBL_MSH, kps[i], kKeypointPoint + c);
    }
    CoordTransform t;
    if (!csys_frame_from_points(p[0], p[1], p[2], t)) {
        deck_refuse(d, "CSKP",
                    "keypoints " + std::to_string(kps[0]) + ", " + std::to_string(kps[1]) + " and " +
                        std::to_string(kps[2]) + " lie on one line");
        return deck_reject_command();
    }
    define_system(d, n, type, 5, kps, t);
}

void cmd_csdele(DeckContext& d, int) {
    std::int32_t first = 0, last = 0, inc = 0, lo = 0, hi = 0;
    if (field_get_int(d, first, 0, kFirstDeckSystem, d.ts.csys_limit, 2) != 0) return deck_reject_command();
    if (field_get_int(d, last, first, kFirstDeckSystem, d.ts.csys_limit, 3) != 0) return deck_reject_command();
    field_loop_defaults(first, last, inc, lo, hi);
    if (field_get_int(d, inc, inc, lo, hi, 4) != 0 || inc == 0) return deck_reject_command();
    const std::int64_t count = (static_cast<std::int64_t>(last) - first + inc) / inc;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto n = static_cast<std::int32_t>(first + i * inc);
        put_i(d, TBL_CSY, n, 1, 0);
        csys_drop_cached(d, n);
    }
}

void cmd_cscir(DeckContext& d, int) {
    std::int32_t n = 0;
    if (field_probe_int(d, n, 0, 1, d.ts.csys_limit, 2) != 0) {
        deck_refuse(d, "CSCIR", "coordinate system numbers run from 1 to " + std::to_string(d.ts.csys_limit));
        return deck_reject_command();
    }
    d.ts.circle_system = n;
}

}  // namespace deck
