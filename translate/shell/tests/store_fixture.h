// The translator's record store in a temporary folder: created before each
// test with room for kCapacity records per table, shut (its files removed)
// after it, and the folder with it. Fixtures of the deck reader and of the model analysis
// derive from it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "testsupport/temp_dir.h"
#include "translate/shell/model_store.h"
#include "translate/shell/store_schema.h"

namespace shell_test {

class StoreFixture : public ::testing::Test {
protected:
    static constexpr std::int32_t kCapacity = 1000;

    // A store shut by TearDown takes no more calls, as in a run: a test that
    // tears down and sets up again between its cases gets a new one, at the
    // same address (the fixtures' translators keep a pointer to it).
    void SetUp() override {
        std::destroy_at(&store_);
        std::construct_at(&store_);
        shell::model_store_create(store_, dir_.file("t%"), kCapacity);
    }

    // The store ends as every run's store ends: its files are removed.
    void TearDown() override { shell::store_shut(store_); }

    // Field f of record r of table t.
    std::int32_t gi(int t, std::int32_t r, int f) { return shell::store_get_int(store_, t, r, f); }
    float gr(int t, std::int32_t r, int f) { return shell::store_get_real(store_, t, r, f); }

    testsupport::TempDir dir_;
    shell::ModelStore store_;
};

}  // namespace shell_test
