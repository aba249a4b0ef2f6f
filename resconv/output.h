// Output files of the result translator: each is written under a temporary
// name beside its final name and replaces an old file only when the whole run
// has succeeded; on a failure or a closed window the temporary files go.
#pragma once

#include <cstdint>
#include <string>

namespace resconv {

// Thrown when an output cannot be created or written; caught by the driver.
struct OutputError {
    std::string message;
};

// Creates the temporary file of `final_name`; returns its handle (index).
int out_create(const std::string& final_name);
// Writes n bytes at the byte offset.
void out_write(int handle, std::int64_t offset, const void* data, std::size_t n);
// Flushes and closes one output (its temporary file stays until commit).
void out_close(int handle);
// Renames every closed temporary file to its final name. Returns false (and
// removes the rest) when a rename fails or the run is ending.
bool out_commit_all(std::string& failed);
// Closes and removes every temporary file of the run (either thread).
void out_discard_all();

}  // namespace resconv
