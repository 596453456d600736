// The subcommands of `oldfmt`. Each returns the exit status.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "oldfmt/oldfmt.h"
#include "programs/oldfmt/filter.h"

namespace oldfmt::cli {

struct InfoOptions {
    bool json = false;
    bool losses = false;  // the full list of each conversion's losses
    bool recursive = false;
    PathFilter filter;  // --include, --exclude
    std::vector<std::string> files;
};
int run_info(const InfoOptions& options);

struct CheckOptions {
    std::string release;
    std::optional<oldfmt_kind> kind;
    bool json = false;
    bool losses = false;  // the full list of each conversion's losses
    bool recursive = false;
    PathFilter filter;  // --include, --exclude
    std::vector<std::string> files;
};
int run_check(const CheckOptions& options);

// --backup=CONTROL, as cp, mv and install take it: none, or each original
// kept as NAME + suffix (simple), as NAME.~N~ (numbered), or numbered where
// numbered backups of the file exist and simple elsewhere (existing).
enum class BackupControl { none, simple, numbered, existing };

struct ConvertOptions {
    std::string release;
    std::optional<oldfmt_kind> kind;
    bool force = false;
    bool ignore_checksum = false;
    std::string output_dir;  // empty with in_place
    bool in_place = false;
    bool recursive = false;
    unsigned jobs = 1;
    bool dry_run = false;
    bool lossless = false;  // convert only what loses nothing; skip the rest
    bool keep_others = false;  // archives: the entries not converted go into the output archive unchanged
    bool json = false;
    PathFilter filter;  // --include, --exclude
    // Re-runs, kept times, backups, streams.
    bool keep_time = true;       // each output gets its input's modification time
    bool update = false;         // an output with its input's modification time is up to date: not redone
    BackupControl backup = BackupControl::none;  // --in-place --backup[=CONTROL]: how each original is kept
    std::string backup_suffix = ".orig";         // --suffix: a simple backup is NAME + this
    bool to_stdout = false;      // -o - or --stdout: the one output to standard output, the report to stderr
    std::vector<std::string> paths;
};
int run_convert(const ConvertOptions& options);

int run_kinds(bool json);

}  // namespace oldfmt::cli
