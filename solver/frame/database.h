// The solvers' access to the problem database: resolution of the problem name
// and path, the table descriptors of the database's files, index reading and
// record reads, and the fatal file-error messages. Tables are read with two
// descriptor pages (D = 2) and the page size from the descriptor table.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace frame {

// Descriptor flags.
constexpr unsigned kTableRequired = 1u;  // a missing table is fatal
constexpr unsigned kTableRaw = 2u;       // no header, index or record checks

// One table file of the problem database as the solvers use it.
struct TableDescriptor {
    std::FILE* stream = nullptr;      // none when closed
    const char* ext = "";             // ".MAS", ...
    const char* mode = "rb";          // fopen mode
    unsigned flags = 0;               // kTableRequired, kTableRaw
    std::size_t buffer_size = 0;      // stdio buffer; 0 = the library's default
    std::int32_t record_size = 0;     // expected P; 0 = take it from the file
    std::vector<char> buffer;         // the stdio buffer while open
    std::int32_t index_count = 0;     // record ids 0 .. index_count - 1 after trimming
    std::int32_t in_use = 0;          // records in use (header word 4)
    std::int64_t data_offset = 0;     // byte offset of data slot 1
    std::vector<std::int32_t> index;  // 0-based slot per record id, -1 = absent
    std::int64_t file_size = 0;       // size when opened, for the offset checks
    std::int64_t position = -1;       // stream position when known, -1 otherwise
    bool last_was_write = false;      // a read after a write needs a seek first
};

// Entries of the descriptor table.
enum TableId : int {
    kTabMas = 0,
    kTabNod = 1,
    kTabDsp = 2,
    kTabLod = 3,
    kTabEle = 4,
    kTabPsr = 5,  // .EPR in heatsolve
    kTabEgr = 6,
    kTabMat = 7,
    kTabRlc = 8,
    kTabItc = 9,
    kTabCsy = 10,
    kTabIlc = 11,  // .INI in heatsolve
    kTabHto = 12,
    kTableCount = 13,
};

// The result files of the run, by path, with the length of their complete
// data (-1 for a file that this run created and that holds none yet), and
// the commit under way. Kept in DatabaseState; see result_file_* below.
struct ResultFileGuard {
    std::mutex lock;  // the exit path may run on the window thread
    std::condition_variable commit_ended;
    bool exit_begun = false;
    std::thread::id committing;  // the thread whose commit is under way, none when none is
    std::vector<std::pair<std::string, std::int64_t>> files;
    // A descriptor of each file this run made or opened at a path, kept open
    // for the whole run (closed by DatabaseState::reset): the file is written
    // again, cut back and checked through it, never found again by its name.
    std::vector<std::pair<std::string, int>> descriptors;
    // Pieces of other files that the next commit takes with its own, made
    // and taken by the writing thread under `lock`, which the exit path
    // holds while it reads them.
    struct Staged {
        std::FILE** stream = nullptr;
        std::string path;
        std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> pieces;
        bool close_after = false;
    };
    std::vector<Staged> staged;
    std::thread::id staged_by;  // the thread that staged them

    std::int64_t* find(const std::string& path);
    void set(const std::string& path, std::int64_t size);
    // The kept descriptor of the file at `path`, -1 when there is none.
    int descriptor(const std::string& path) const;
    // Keeps a duplicate of `fd` as the descriptor of the file at `path`
    // (replacing one kept before); false when it cannot be duplicated.
    bool keep_descriptor(const std::string& path, int fd);
    // The file kept at `from` is now at `to` (its size and descriptor).
    void rename(const std::string& from, const std::string& to);
    // Closes the descriptor kept for `path` and forgets the file.
    void forget(const std::string& path);
};

// Process-wide state of the problem database.
struct DatabaseState {
    // Set once the problem path is complete; the window thread reads it (the
    // close path opens the report), so it is atomic and set last.
    std::atomic<bool> path_set{false};
    std::string problem_path;     // the name as resolved; extensions are appended to it
    std::size_t base_offset = 0;  // start of the base name inside problem_path
    TableDescriptor tables[kTableCount];
    TableDescriptor lcd;  // raw result file .LCD, mode set when opened
    TableDescriptor ste;  // raw result file .STE, mode set when opened
    ResultFileGuard result_files;
    // The result files' clean-up (result_files_exit_cleanup) is registered
    // with the exit path and with atexit once per process, as the process
    // starts (right after db_state is made, so that atexit runs it before
    // db_state is destroyed): it is in place before any result file can
    // exist, so that an exit that begins at any moment of the run finds every
    // file the run made.
    static const bool result_files_cleanup_registered;
    // Closes every table and result file and restores the descriptor table,
    // an unset problem path and no result files, as at start-up (for test
    // fixtures).
    void reset();
};
extern DatabaseState db_state;

// Restores the descriptor table of statsolve and freqsolve (closes nothing).
void db_init_tables();
// heatsolve's three differences: entry 5 is .EPR, entry 11 is .INI, .EGR and
// .MAT are required.
void db_use_heat_tables();

// Name resolution, separated for reuse and tests. `line` is a name argument
// or the first line of "X.BAT" (its line end kept): removes enclosing double
// quotes (only from a text of two or more characters that begins and ends
// with one), then trailing white space.
std::string db_clean_problem_name(std::string text);
// Start of the base name: after the last '/'; with none, after the last '\';
// with neither, after the last ':'; else 0.
std::size_t db_base_name_offset(const std::string& path);

// Problem path + extension.
std::string db_problem_file(const char* ext);
// The path of a descriptor's file.
std::string db_table_path(const TableDescriptor& t);
// The name without its directory.
std::string db_base_name();

// Resolves the problem name (argument, else the first line of "X.BAT") and
// opens .MAS.
void db_open_problem(const char* name);
// Resolves the problem name alone and sets the problem path; opens nothing.
void db_name_problem(const char* name);
// 0 when open (or already open, or no problem path is set); -1 when an
// optional table is missing or holds no records.
int db_open_table(TableDescriptor& t);
void db_close_table(TableDescriptor& t);
// 0 with the record's P bytes in `buffer`; -1 when the id has no record.
int db_read_record(TableDescriptor& t, std::int32_t id, void* buffer);
// 0 with the stream at byte `offset` of record `id`; -1 when it has no record.
int db_seek_record(TableDescriptor& t, std::int32_t id, std::int64_t offset);
// Header counts of a table that is not open, without keeping it open.
void db_peek_table(TableDescriptor& t);
// n bytes at the current position; fatal on failure.
void db_read_raw(TableDescriptor& t, void* buffer, std::size_t n);
void db_write_raw(TableDescriptor& t, const void* buffer, std::size_t n);

// Fatal file errors naming the descriptor's file.
[[noreturn]] void db_error_format(const TableDescriptor& t);
[[noreturn]] void db_error_read(const TableDescriptor& t);
[[noreturn]] void db_error_write(const TableDescriptor& t);
// A positioning call of the descriptor's stream failed: "Error while seeking
// in file %s%s" with " - disk full", " - permission denied" or the system's
// text.
[[noreturn]] void db_error_seek(const TableDescriptor& t);
[[noreturn]] void db_error_create(const TableDescriptor& t);
[[noreturn]] void db_error_open(const TableDescriptor& t);

// Suffix of a file message by the system error: " - disk full" (only when
// `disk_full_counts`), " - permission denied", or nothing.
const char* db_error_suffix(int error_number, bool disk_full_counts);

// Result files of a run (.LCD, .STE, .LCM, .DD3, .HTO) hold only complete
// data, whatever ends the run. A file that the run creates is removed when
// the run ends before result_file_kept names data in it complete; a write
// that fails cuts a file back to the length of its complete data. A writer
// therefore writes a unit (a load case's, mode's or step's records) first
// and then commits the tables and the header that name it
// (result_file_commit), which no ending splits. A unit that is written again
// in place is first un-named by a commit (its slot reads as not stored)
// until the commit after its records names it again.
//
// Every file is opened by name once, when the run makes it or first opens
// it; a descriptor of it is kept for the whole run (ResultFileGuard), and
// every later open, write, cut-back and check goes through that descriptor,
// so that a link or another file put at the name during the run is never
// written. A file is removed by its name only while the name still holds it
// (the same device and inode).
//
// Creates `path` ("w+b", emptying an older file in place; a symbolic link to
// a file, or to nothing, and a file with other names are replaced by a new
// file, never written through) as a result file of this run; null (errno
// set) when it cannot be made. A name that holds a FIFO, a folder, a device
// or a link to one ends the run ("Unable to create file %s - Not a regular
// file"). Once the process has begun to end, no file is made: the calling
// thread waits for that end.
std::FILE* result_file_create(const std::string& path);
// Opens the result file at `path` for update ("r+b"). A file that this run
// already made or opened is opened again through its kept descriptor
// (result_file_resume). Otherwise an older file that the run may add to: a
// regular file of one name, reached without a link, is opened in place; a
// regular file that cannot be written in place (one with other names, or
// one that a symbolic link at `path` leads to) is first copied whole into a
// new file of the run's own at `path`, which takes the name (the other
// names and the link's target are never changed) and keeps every unit the
// older file held. Null (errno ENOENT) when there is no older file (no file,
// a link to nothing, anything else): the caller makes the file anew. A file
// that is there but cannot be opened or copied ends the run and keeps what
// it holds: a refused access as the write it refuses ("Error while writing
// to file %s - permission denied"), any other failure as
// result_file_read_error; a copy that cannot be written is
// result_file_write_error (the copy goes, the older file stays).
std::FILE* result_file_reopen(const std::string& path);
// What is added to a result file's path for the name under which the run
// builds its copy of an older file (see result_file_reopen).
inline constexpr const char* kResultCopySuffix = ".copy";
// Removes a copy left at `path` + kResultCopySuffix by a run that was killed
// while it made it: a regular file of this process's user (nothing else
// under that name is touched). Called once the run holds its problem.
void result_file_remove_stale_copy(const std::string& path);
// Opens again, for update ("r+b"), the result file that this run made or
// opened at `path`, through the descriptor kept for it. Null (errno ENOENT)
// when the run holds none at `path`. When the name no longer holds that
// file (it was moved, or a link or another file put in its place), the run
// ends with "Error while writing to file %s - changed by another process".
std::FILE* result_file_resume(const std::string& path);
// Ends the run because the name `path` no longer holds the result file the
// run made or opened there ("Error while writing to file %s - changed by
// another process"); the run's file is cut back to its complete data as
// after a failed write (`f`, when open, is its stream).
[[noreturn]] void result_file_changed(std::FILE*& f, const std::string& path);
// Once the run has written its results: every result file it made or
// opened is still at its name (result_file_changed when one is not).
void result_files_check_names();
// The longest range of a commit (see result_file_commit) that is sure to
// reach the system in one write: a commit's pieces of one file lie in one
// contiguous range at its start and are written as one range, through the
// descriptor of the file's stream past its buffer, so that no failure splits
// it. (Also the piece in which an older file is copied.)
constexpr std::size_t kResultFileCommitBuffer = 1 << 17;
// The first `size` bytes of the result file at `path` are complete data: the
// file stays when the run ends, and a later write error cuts it back to
// `size` bytes. Also called for an older file that a run reopens to add to.
void result_file_kept(const std::string& path, std::int64_t size);
// Flushes result file `f`, names its whole length complete (result_file_kept)
// and closes it; `f` becomes null. A failure is result_file_write_error.
void result_file_close(std::FILE*& f, const std::string& path);
// One piece of a commit: `size` bytes for byte `offset` of the file.
struct ResultFilePiece {
    std::int64_t offset = 0;
    const void* bytes = nullptr;
    std::size_t size = 0;
};
// Commits `pieces` (the tables and the header that name a unit) to result
// file `f` at `path`, together with every piece staged (result_file_stage)
// for other result files, as one step. First what the streams hold of the
// units reaches the files (a failure there names nothing); then the pieces
// are written and flushed while the exit's clean-up waits for them, so that
// no exit falls between them; a piece that fails puts back what every piece
// of every file replaced before the run ends as by result_file_write_error
// (a put-back that fails too is said in the same line). Each file's whole
// length is then complete data (result_file_kept). Once the exit has begun
// nothing is committed: the calling thread waits for that end.
void result_file_commit(std::FILE*& f, const std::string& path, std::initializer_list<ResultFilePiece> pieces);
// Stages `pieces` of result file `f` at `path` (their bytes copied) for the
// next result_file_commit of another file or result_file_commit_staged,
// which commits them as part of its one step: two files that name the same
// units change together. With `close_after`, `f` is closed
// (result_file_close) once they are committed.
void result_file_stage(std::FILE*& f, const std::string& path, std::initializer_list<ResultFilePiece> pieces,
                       bool close_after);
// Commits what is staged, as one step; nothing when nothing is.
void result_file_commit_staged();
// A write to result file `f` (null when already closed) at `path` failed:
// drops what the stream holds unwritten, cuts the file back to its complete
// data (a file created by this run that holds none is removed), and ends the
// run with "Error while writing to file %s%s" and the reason of errno.
[[noreturn]] void result_file_write_error(std::FILE*& f, const std::string& path);
// An open or a read of an older result file `f` (null when not open) at
// `path` failed for another reason than its absence: the same ending, said
// as "Error while reading file %s%s" with the reason of errno. The file
// keeps what it holds; it is not started anew.
[[noreturn]] void result_file_read_error(std::FILE*& f, const std::string& path);
// The exit path's clean-up of the result files (registered at start-up):
// lets no result file be created and no commit begin any more, waits for a
// commit under way on another thread for as long as it is under way (a
// commit is a few writes of the tables at the start of its files: an exit
// never falls between them), and removes the files this run created that
// hold no complete data.
void result_files_exit_cleanup();

}  // namespace frame
