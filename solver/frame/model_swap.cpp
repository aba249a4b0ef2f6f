// Parking of the model arrays on the temporary file: the model block is written
// once after loading and read back before each stress phase; the temperature
// and DOF-flag slots are overwritten per load case. Offsets are 64-bit.
#include "solver/frame/model_swap.h"

#include <algorithm>
#include <vector>

#include "solver/frame/loader_util.h"
#include "solver/frame/model.h"
#include "solver/frame/swapfile.h"

namespace frame {

namespace {

// Moves the model arrays between memory and the temporary file, so that their memory can be given
// back for a while. A save must come first, since it fixes the offsets kept in model.swap; free,
// alloc and load may then follow in that order. No lengths go into the file: writing and reading
// both use the vector's current size, so the allocation must restore the sizes that were saved.
// Temperatures and DOF flags have slots behind the model block, filled by calls of their own.
template <class T>
void write_array(const std::vector<T>& v) {
    tmp_write(v.data(), sizeof(T), v.size());
}

template <class T>
void read_array(std::vector<T>& v) {
    tmp_read(v.data(), sizeof(T), v.size());
}

// Swapping with an empty temporary gives the storage back when the temporary dies; clear() would
// keep the capacity.
template <class T>
void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

std::size_t system_nodes() {
    return static_cast<std::size_t>(model.system_node_count > 0 ? model.system_node_count : 0);
}

}  // namespace

void swap_save_model() {
    ModelSwapOffsets& s = model.swap;
    if (s.model_block < 0) {
        tmp_seek(0, 2);
        s.model_block = tmp_tell();
    } else {
        tmp_seek(s.model_block, 0);
    }
    // Records differ in length, so element_count alone cannot give this size; swap_alloc_model
    // needs it after the vector was emptied.
    s.element_array_words = static_cast<std::int64_t>(model.elements.size());
    write_array(model.coords);
    write_array(model.elements);
    write_array(model.node_map);
    write_array(model.element_map);
    if (model.thermal_loads)
        s.temperature_slot = tmp_write(nullptr, sizeof(float), static_cast<std::size_t>(model.node_count));
    s.dof_slot = tmp_write(nullptr, sizeof(std::uint32_t), system_nodes());
}

void swap_save_temperatures() {
    if (!model.thermal_loads || model.swap.temperature_slot < 0) return;
    tmp_seek(model.swap.temperature_slot, 0);
    write_array(model.temperatures);
}

void swap_save_dof_flags() {
    if (model.swap.dof_slot < 0) return;
    tmp_seek(model.swap.dof_slot, 0);
    // Limited to the reserved slot, so a longer flag vector cannot run over data appended behind
    // it.
    tmp_write(model.dof_flags.data(), sizeof(std::uint32_t), std::min(model.dof_flags.size(), system_nodes()));
}

void swap_free_model() {
    release(model.coords);
    release(model.elements);
    release(model.node_map);
    release(model.element_map);
    if (model.thermal_loads) release(model.temperatures);
    release(model.dof_flags);
}

void swap_alloc_model() {
    guarded_resize(model.coords, 3 * static_cast<std::size_t>(model.node_count));
    guarded_resize(model.elements, static_cast<std::size_t>(model.swap.element_array_words));
    guarded_resize(model.node_map, static_cast<std::size_t>(model.highest_node));
    guarded_resize(model.element_map, static_cast<std::size_t>(model.element_count));
    if (model.thermal_loads) guarded_resize(model.temperatures, static_cast<std::size_t>(model.node_count));
    guarded_resize(model.dof_flags, system_nodes());
}

void swap_load_model() {
    // One seek serves four reads because the arrays lie back to back; the order here must match
    // swap_save_model.
    tmp_seek(model.swap.model_block, 0);
    read_array(model.coords);
    read_array(model.elements);
    read_array(model.node_map);
    read_array(model.element_map);
    if (model.thermal_loads) {
        tmp_seek(model.swap.temperature_slot, 0);
        read_array(model.temperatures);
    }
    tmp_seek(model.swap.dof_slot, 0);
    read_array(model.dof_flags);
}

void swap_save_element_words(const std::uint32_t* words) {
    const std::size_t n = static_cast<std::size_t>(model.element_count);
    // The first call appends the block and keeps its offset; later calls overwrite it in place, so
    // element_count must stay the same between them.
    if (model.swap.element_words < 0) {
        tmp_seek(0, 2);
        model.swap.element_words = tmp_write(words, sizeof(std::uint32_t), n);
    } else {
        tmp_seek(model.swap.element_words, 0);
        tmp_write(words, sizeof(std::uint32_t), n);
    }
}

void swap_load_element_words(std::uint32_t* words) {
    tmp_seek(model.swap.element_words, 0);
    tmp_read(words, sizeof(std::uint32_t), static_cast<std::size_t>(model.element_count));
}

}  // namespace frame
