// The translator's record store in a temporary folder: created before each
// test with room for kCapacity records per table, closed and removed after
// it, with the folder. Fixtures of the deck reader and of the model analysis
// derive from it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "testsupport/temp_dir.h"
#include "translate/shell/model_store.h"
#include "translate/shell/store_schema.h"

namespace shell_test {

class StoreFixture : public ::testing::Test {
protected:
    static constexpr std::int32_t kCapacity = 1000;

    void SetUp() override { shell::model_store_create(store_, dir_.file("t%"), kCapacity); }

    void TearDown() override {
        shell::store_close(store_);
        shell::store_delete_files(store_);
    }

    // Field f of record r of table t.
    std::int32_t gi(int t, std::int32_t r, int f) { return shell::store_get_int(store_, t, r, f); }
    float gr(int t, std::int32_t r, int f) { return shell::store_get_real(store_, t, r, f); }

    testsupport::TempDir dir_;
    shell::ModelStore store_;
};

}  // namespace shell_test
