// One run per problem at a time: a run takes its problem for itself before
// it touches any of the problem's files, by an advisory lock on the file
// `<problem>.lock` beside them and on the problem's master file, and holds
// both until the process ends. The kernel releases the locks whatever ends
// the process (a kill included), so nothing stale is ever left to clear; the
// lock file itself stays, since removing it would let two runs lock two
// different files of one name. All programs that write a problem's files
// (the three solvers and resconv) take the same locks, so that no two of
// them write one problem at once.
//
// The master file's lock is what holds the problem where no lock file can
// be made (a folder the user may not write, whose existing files the
// solvers still rewrite in place): flock needs no write access, and every
// run opens the master file anyway. Where it can be made, the lock file is
// taken first, so that a run refused there opens nothing else.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class ProblemHold {
    Taken,       // the problem is this run's until the process ends
    InUse,       // another run holds it: this run must touch nothing
    Unlockable,  // nothing can be locked: no lock file can be made and no master file is there (a run there
                 // can make no file of the problem), or the file system keeps no locks (ENOLCK, EOPNOTSUPP);
                 // the run goes on as it would without the lock
    Absent,      // the master file the run needs cannot be opened (no such problem): no lock is taken and no
                 // lock file is made (one that is there and held still makes the problem InUse); the run's
                 // own open of the master file says why
    Failed,      // the lock file cannot be opened or is not a regular file, or a lock cannot be had for another
                 // reason than the file system's keeping none (`lock_failed`): `path`, `error` and `reason` say
                 // which file and why
};

struct ProblemLock {
    ProblemHold hold = ProblemHold::Failed;
    std::string path;    // the lock file (the master file when its lock failed)
    int error = 0;       // the system's error number of a failed open or lock (0: not a regular file)
    std::string reason;  // why the run was refused (the system's text, or "Not a regular file")
    bool lock_failed = false;  // Failed: the file was opened, its lock refused
};

// The lock file of a problem: its path with ".lock" after it.
std::string problem_lock_path(std::string_view problem_path);

// Whether a run needs the problem's master file: the solvers do (without it
// there is no problem), resconv does not (it only locks one that is there).
enum class MasterFile { Needed, IfThere };

// Takes the problem whose files are `<problem_path>.<ext>` and whose master
// file is `master_path`: opens the master file (following a link, as the
// run's own open does) for reading and writing, or for reading where it may
// not be written; opens (or makes, cutting nothing away)
// the lock file, never through a symbolic link and never a file that is not
// a regular file, and locks it without waiting; then locks the master file
// (a regular one) the same way. Where no lock file can be made the master
// file's lock alone holds the problem. The locks stay held until the process
// ends; the descriptors are not inherited by programs the process starts.
// A lock refused for another reason than the file system's keeping none
// (ENOLCK, EOPNOTSUPP) fails the take (`lock_failed`). Without a master file
// a run that needs one takes nothing: it only looks whether another process
// holds the lock file (InUse) or not (Absent).
ProblemLock take_problem(std::string_view problem_path, const std::string& master_path, MasterFile master);

// The line a run ends with when another run holds its problem.
std::string problem_in_use_message(std::string_view problem);

}  // namespace platform
