// Helpers shared by the tests: temporary directories, file bytes, data files
// of a tool's container form, and running the real tool binaries.
#pragma once

#include <spawn.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "container/header.h"
#include "kinds/tool_profile.h"

namespace oldfmt::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

Bytes read_bytes(const std::string& path);
// The permission bits of the file at `path` (fails the test when it has none).
mode_t mode_of(const std::string& path);

// Sets the process's umask for the lifetime of the object; the programs
// started meanwhile inherit it.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }
    ScopedUmask(const ScopedUmask&) = delete;
    ScopedUmask& operator=(const ScopedUmask&) = delete;

private:
    mode_t old_;
};
void write_bytes(const std::string& path, const Bytes& bytes);

// A header with recognisable bytes everywhere and `user_mark` at byte 8.
DataFileHeader sample_header(std::uint8_t user_mark = ' ');

// Writes `body` as a data file of the tool's container form (plain bodies get
// 0xEE pad bytes).
void write_data_file(const std::string& path, const ToolProfile& tool, const Bytes& body,
                     const DataFileHeader& header = sample_header());

// Reads the body of a data file of the tool's container form; fails the
// current test when the file does not parse.
Bytes read_body(const std::string& path, const ToolProfile& tool);

struct RunResult {
    int status = -1;  // exit status 0-255, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Path of a built tool binary, e.g. tool_path("oldfmt_scene").
std::string tool_path(const std::string& tool);

// The lines a tool prints: "<tool>: <text>\n", and its size lines
// ("in size = 100 (64h)"; "out size" in hex only where the tool prints it so).
std::string tool_line(const ToolProfile& tool, const std::string& text);
std::string size_line(const ToolProfile& tool, const char* what, int n);

// The command line that starts a built binary with the given arguments: the
// program and its arguments, behind the emulator when the tests were built to
// run under one (cross builds).
std::vector<std::string> launch_command(const std::string& program, const std::vector<std::string>& args);

// Starts a built binary (through launch_command) with the given file actions
// and attributes (either may be null). Returns its process id, or -1 with a
// test failure when it cannot be started.
pid_t spawn_binary(const std::string& program, const std::vector<std::string>& args,
                   const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes = nullptr,
                   const std::vector<std::string>& environment_added = {});

// Runs a binary with the given arguments (not counting the program name) and
// collects its exit status, standard output and standard error.
RunResult run_binary(const std::string& program, const std::vector<std::string>& args);
// The same with "NAME=value" entries added to the environment it inherits.
RunResult run_binary(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment_added);

}  // namespace oldfmt::test
