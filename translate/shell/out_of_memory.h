// The translators' memory at start-up and the message of a run that ran out
// of it, shared by both translators; it uses the platform layer and keeps its
// state with the shell's (ShellState::memory).
#pragma once

namespace shell {

// At start-up, before the worker runs, shell_prepare_memory makes both
// threads allocate from one heap (a heap of the worker's own would take
// 128 MiB of address space at once: under a smaller limit every allocation of
// the worker would map pages of its own and the run would crawl) and sets
// some memory aside. The ending gives that memory back first, so that the
// clean-up and the exit that follow find room. The message allocates
// nothing where boxes are lines on a pipe or a file (a batch run, a
// transcript): the line, the same that the box or the silent line would
// write, goes out from fixed storage. A drawn window gets its box, or that
// line when even the box finds no memory. Only the first call on either
// thread says it; never throws. shell_prepare_memory makes the shell's
// state, so that the ending finds it without allocating.
void shell_prepare_memory();
void shell_say_out_of_memory(bool silent) noexcept;

}  // namespace shell
