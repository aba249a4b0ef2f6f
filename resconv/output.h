// Output files of the result translator: each is written under a temporary
// name beside its final name and replaces an old file only at the end of the
// run, together with the other outputs of its input (the .LCD and .STE of a
// structural file are one pair: both replace their old files or neither
// does); the outputs of a conversion that failed, and every output of a run
// that ends early (a closed window, a failed allocation), are removed
// instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
// Puts the closed outputs from handle `first` up to (not including) `end`
// in place together: every one replaces the file of its final name, or none
// does. Before the first older file is moved aside, a record of the group
// names each output and the free name its older file goes to; it is removed
// once the group is in place or put back. When one cannot (its final name is a folder, a rename fails), the
// group's temporary files are removed, the files of all its final names are
// put back as they were, `failed` says why and what each final name holds
// (a step of the put-back can fail too) and false is returned; other groups
// are not touched. False with `failed` empty when the run is ending.
bool out_commit(int first, int end, std::string& failed);
// Closes and removes every temporary file of the run (either thread).
void out_discard_all();
// Clears what an earlier run that was killed left of the outputs, given as
// groups of final names put in place together: their temporary files are
// removed. Older files moved aside are dealt with only as the group's record
// (`<final name>.journal`, written by out_commit before anything moves) names
// them: when every new file of the group had reached its name, the older
// files go; when the kill came amid the renames, every output of the group
// goes back to what its name held before (the older file over the new one, no
// file where there was none), so that the group is again of one run. Files
// no record names are left alone, whatever their names look like.
void out_recover(const std::vector<std::vector<std::string>>& groups);
// The files that could not be removed or put back since the last call, one
// line each naming the file and the reason; the driver says them.
std::vector<std::string> out_take_notes();

}  // namespace resconv
