// One run per problem at a time: a run takes its problem for itself before
// it touches any of the problem's files, by an advisory lock on the file
// `<problem>.lock` beside them, and holds it until the process ends. The
// kernel releases the lock whatever ends the process (a kill included), so
// nothing stale is ever left to clear; the file itself stays, since removing
// it would let two runs lock two different files of one name. All programs
// that write a problem's files (the three solvers and resconv) take the same
// lock, so that no two of them write one problem at once.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class ProblemHold {
    Taken,       // the problem is this run's until the process ends
    InUse,       // another run holds it: this run must touch nothing
    Unlockable,  // no lock file is there and none can be made (a read-only or missing folder): a run there
                 // can make no file of the problem either, and goes on as it would without the lock
    Failed,      // the lock file cannot be opened (a symbolic link, a folder, an error): `error` says why
};

struct ProblemLock {
    ProblemHold hold = ProblemHold::Failed;
    std::string path;  // the lock file
    int error = 0;     // the system's error number of a failed open or lock
};

// The lock file of a problem: its path with ".lock" after it.
std::string problem_lock_path(std::string_view problem_path);

// Takes the problem whose files are `<problem_path>.<ext>`: opens (or makes,
// cutting nothing away) its lock file, never through a symbolic link, and
// locks it without waiting. The lock stays held until the process ends;
// the descriptor is not inherited by programs the process starts.
ProblemLock take_problem(std::string_view problem_path);

// The line a run ends with when another run holds its problem.
std::string problem_in_use_message(std::string_view problem);

}  // namespace platform
