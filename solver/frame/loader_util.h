// Small helpers shared by the model loader's files: one table record read into a
// buffer with checked word access, and vector sizing that turns an allocation
// failure into the solvers' "Out of memory or swap space" error.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <new>
#include <vector>

#include "formats/db_schema.h"
#include "solver/frame/database.h"
#include "solver/frame/fatal.h"

namespace frame {

// One record of a table. Words outside the record read as 0.
struct TableRecord {
    std::vector<std::uint8_t> bytes;
    // Reads record `id`; false (and all words 0) when it does not exist.
    bool read(TableDescriptor& t, std::int32_t id);
    std::int32_t i32(int word) const;
    float f32(int word) const;
    // An f64 that starts at `word`.
    double f64(int word) const;
};

// Record `id` of the master table .MAS (open); a missing record reads as all zeros.
TableRecord mas_record(std::int32_t id);

// One record of the master table, read by the schema's field names.
struct MasRecord {
    std::int32_t id = -1;
    TableRecord rec;
    // A field of this record (its record id must be `id`).
    std::int32_t i32(formats::db::MasField f) const;
    float f32(formats::db::MasField f) const;
};
// The record that holds field `f`.
MasRecord mas_record_of(formats::db::MasField f);

// Reads the quiet word of .MAS (no message box on a fatal error).
void mas_read_quiet();
// Reads the quiet word and the scenario words of .MAS, and shows the
// scenario line when there is one.
void mas_read_quiet_and_scenario();

// The features of the master table that the solvers refuse: arbitrary
// reference planes and bonding for every analysis, coupling and crack
// elements too for the structural ones (`structural`). Construction reads the
// records they name, in record order; refuse() ends the run with the first
// feature set, in the order reference planes, coupling, bonding, crack elements.
class MasRefusals {
public:
    explicit MasRefusals(bool structural);
    void refuse() const;

private:
    bool structural_;
    std::vector<MasRecord> records_;
};

// A real field used as data: NaN or infinity in the database is a damaged
// table ("File %s has invalid format"), never a value to compute with.
inline float finite_f32(const TableRecord& r, int word, TableDescriptor& t) {
    const float v = r.f32(word);
    if (!std::isfinite(v)) db_error_format(t);
    return v;
}
inline double finite_f64(const TableRecord& r, int word, TableDescriptor& t) {
    const double v = r.f64(word);
    if (!std::isfinite(v)) db_error_format(t);
    return v;
}

// A property value that single precision holds only below its normal
// numbers (non-zero, under FLT_MIN) keeps fewer significant bits the smaller
// it is: a density of 7.8e-45 is stored as 8.4e-45, and every result
// computed from it is off by as much. Such a value of a material set or a
// real-constant set ends the run with the set's number, as other improper
// property values do.
inline bool below_normal_single(double v) { return v != 0.0 && std::fabs(v) < FLT_MIN; }
inline void check_material_value(double v, std::int32_t set_number) {
    if (below_normal_single(v)) fatal_error("Invalid value (%.5g) in material set %d", v, set_number);
}
inline void check_real_constant_value(double v, std::int32_t set_number) {
    if (below_normal_single(v)) fatal_error("Invalid value (%.5g) in real constant set %d", v, set_number);
}
// A load that single precision holds only below its normal numbers, or
// whose share at a node it cannot hold at all, is refused the same way with
// its node or element: the run would solve for a load other than the one
// given, down to none at all.
inline void check_node_load_value(double v, std::int32_t node_number) {
    if (below_normal_single(v)) fatal_error("Invalid load (%.5g) at node %d", v, node_number);
}
inline void check_element_load_value(double v, std::int32_t element_number) {
    if (below_normal_single(v)) fatal_error("Invalid load (%.5g) on element %d", v, element_number);
}

// The 0-based index of a curve number read from the database; 0 (no curve)
// gives -1. A negative number names no stored curve and is refused with the
// curve table's message, so that the index never wraps.
inline std::int32_t temperature_curve_index(std::int32_t number) {
    if (number < 0) fatal_error("Temperature curve %d is not defined", number);
    return number - 1;
}
inline std::int32_t time_curve_index(std::int32_t number) {
    if (number < 0) fatal_error("Time curve %d is not defined", number);
    return number - 1;
}
// The index of a curve word that no calculation reads: 0 or less is none.
inline std::int32_t unused_curve_index(std::int32_t number) { return number > 0 ? number - 1 : -1; }

template <class T>
void guarded_resize(std::vector<T>& v, std::size_t n) {
    try {
        v.resize(n);
    } catch (const std::bad_alloc&) {
        out_of_memory();
    } catch (const std::length_error&) {
        out_of_memory();
    }
}

template <class T>
void guarded_assign(std::vector<T>& v, std::size_t n, const T& value) {
    try {
        v.assign(n, value);
    } catch (const std::bad_alloc&) {
        out_of_memory();
    } catch (const std::length_error&) {
        out_of_memory();
    }
}

}  // namespace frame
