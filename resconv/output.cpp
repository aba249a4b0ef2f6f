// Temporary output files and their commit (see output.h). The gate keeps the
// worker from creating or renaming a file while a closed window removes them.
#include "resconv/output.h"

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "formats/table_file.h"
#include "resconv/state.h"

namespace resconv {
namespace {

[[noreturn]] void write_failed(const std::string& name, int err) {
    std::string text = "Error writing file " + name;
    if (err) text += std::string(": ") + std::strerror(err);
    throw OutputError{text};
}

}  // namespace

ConvState& conv_state() {
    static ConvState state;
    return state;
}

int out_create(const std::string& final_name) {
    ConvState& st = conv_state();
    std::lock_guard<std::mutex> lock(st.gate);
    if (st.ending) throw OutputError{"The run was stopped"};
    OutputFile o;
    o.final_name = final_name;
    o.temp_name = final_name + ".part";
    ::unlink(o.temp_name.c_str());
    o.stream = std::fopen(o.temp_name.c_str(), "wb");
    if (!o.stream) {
        const int err = errno;
        throw OutputError{"Cannot create file " + final_name + ": " + std::strerror(err)};
    }
    st.outputs.push_back(o);
    return static_cast<int>(st.outputs.size()) - 1;
}

void out_write(int handle, std::int64_t offset, const void* data, std::size_t n) {
    OutputFile& o = conv_state().outputs.at(static_cast<std::size_t>(handle));
    errno = 0;
    if (!o.stream) write_failed(o.final_name, 0);
    if (offset != o.at && !formats::stream_seek(o.stream, static_cast<std::uint64_t>(offset)))
        write_failed(o.final_name, errno);
    o.at = offset;
    if (std::fwrite(data, 1, n, o.stream) != n) {
        o.at = -1;
        write_failed(o.final_name, errno);
    }
    o.at += static_cast<std::int64_t>(n);
}

void out_close(int handle) {
    ConvState& st = conv_state();
    std::lock_guard<std::mutex> lock(st.gate);
    OutputFile& o = st.outputs.at(static_cast<std::size_t>(handle));
    if (!o.stream) return;
    errno = 0;
    bool ok = std::fflush(o.stream) == 0 && !std::ferror(o.stream);
    int err = errno;
    if (std::fclose(o.stream) != 0 && ok) {
        ok = false;
        err = errno;
    }
    o.stream = nullptr;
    if (!ok) write_failed(o.final_name, err);
}

int out_count() {
    ConvState& st = conv_state();
    std::lock_guard<std::mutex> lock(st.gate);
    return static_cast<int>(st.outputs.size());
}

void out_discard_from(int first) {
    ConvState& st = conv_state();
    std::lock_guard<std::mutex> lock(st.gate);
    for (std::size_t i = static_cast<std::size_t>(first); i < st.outputs.size(); ++i) {
        OutputFile& o = st.outputs[i];
        if (o.stream) std::fclose(o.stream);  // a write error may be waiting in it: the file goes anyway
        o.stream = nullptr;
        if (!o.temp_name.empty()) ::unlink(o.temp_name.c_str());
        o.temp_name.clear();
    }
}

bool out_commit_all(std::string& failed) {
    ConvState& st = conv_state();
    {
        std::lock_guard<std::mutex> lock(st.gate);
        if (st.ending) return false;
        for (OutputFile& o : st.outputs) {
            if (o.stream || o.temp_name.empty()) continue;
            if (std::rename(o.temp_name.c_str(), o.final_name.c_str()) != 0) {
                failed = "Cannot replace file " + o.final_name + ": " + std::strerror(errno);
                break;
            }
            o.temp_name.clear();
        }
    }
    if (!failed.empty()) {
        out_discard_all();
        return false;
    }
    return true;
}

void out_discard_all() {
    ConvState& st = conv_state();
    std::lock_guard<std::mutex> lock(st.gate);
    // The streams stay open: the worker may be writing, and the process ends
    // right after this call. Removing the names is enough.
    st.ending = true;
    for (OutputFile& o : st.outputs) {
        if (!o.temp_name.empty()) ::unlink(o.temp_name.c_str());
        o.temp_name.clear();
    }
}

}  // namespace resconv
