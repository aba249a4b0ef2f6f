// Output files of the result translator: each is written under a temporary
// name beside its final name and replaces an old file only at the end of the
// run; the outputs of a conversion that failed, and every output of a run
// that ends early (a closed window, a failed allocation), are removed
// instead.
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
// The number of outputs created so far in the run: the handle the next
// out_create returns.
int out_count();
// Closes and removes the temporary files of the outputs from handle `first`
// on (those of a conversion that failed); the files of their final names stay
// as they were.
void out_discard_from(int first);
// Renames every closed temporary file that was not discarded to its final
// name. Returns false (and removes the rest) when a rename fails or the run is
// ending.
bool out_commit_all(std::string& failed);
// Closes and removes every temporary file of the run (either thread).
void out_discard_all();

}  // namespace resconv
