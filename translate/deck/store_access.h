// Short forms of the record-store calls that the deck handlers make on the
// store of their context.
#pragma once

#include <cstdint>

#include "translate/deck/deck_state.h"
#include "translate/shell/model_store.h"

namespace deck {

inline void put_i(DeckContext& d, int t, std::int32_t r, int f, std::int32_t v) {
    shell::store_put_int(*d.store, t, r, f, v);
}
inline void put_r(DeckContext& d, int t, std::int32_t r, int f, float v) {
    shell::store_put_real(*d.store, t, r, f, v);
}
inline std::int32_t get_i(DeckContext& d, int t, std::int32_t r, int f) {
    return shell::store_get_int(*d.store, t, r, f);
}
inline float get_r(DeckContext& d, int t, std::int32_t r, int f) { return shell::store_get_real(*d.store, t, r, f); }
inline std::int32_t highest(DeckContext& d, int t) { return shell::store_highest_record(*d.store, t); }
inline bool present(DeckContext& d, int t, std::int32_t r) { return r > 0 && get_i(d, t, r, 1) != 0; }

}  // namespace deck
