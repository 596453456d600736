// The files below the folders given with -r, found the same way by every
// subcommand: regular files only, in byte order of their paths, symbolic
// links left alone (and counted, so that the run can say so), leftover
// temporaries of the writer ("<name>.oldfmt-tmp.XXXXXX", and the lock files
// ".oldfmt-run._TTT" that mark a run's) not taken, and
// of the files and folders below, only those that the --include/--exclude
// rules take (filter.h; a folder left out is not entered).
#pragma once

#include <sys/types.h>
#include <time.h>

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "oldfmt/oldfmt.h"
#include "batch/filter.h"

namespace oldfmt::batch {

// A file found below a folder, or a folder that could not be listed.
struct FoundFile {
    std::string path;      // the folder given joined with `relative`
    std::string relative;  // below the folder given
    // Why the folder `path` could not be listed (in full), with the status
    // its result gets; empty for a file.
    std::string error;
    oldfmt_status error_status = OLDFMT_STATUS_OK;
    // The file's modification time as the walk saw it, before any of its
    // bytes were read (so an output given this time is never newer than
    // the bytes it was made from).
    timespec mtime{};
    bool has_mtime = false;
};

class FolderWalk {
public:
    // `skip`: a folder (device and inode) never entered, such as the output
    // folder of a conversion. `filter`: which files and folders are taken
    // (it must outlive the walk).
    // `threads`: the folders below the one given are walked by that many
    // threads at once (the order found is the same).
    explicit FolderWalk(std::optional<std::pair<dev_t, ino_t>> skip = std::nullopt, const PathFilter* filter = nullptr,
                        unsigned threads = 1)
        : skip_(skip), filter_(filter), threads_(threads) {}

    // The files below `folder`, sorted by path.
    std::vector<FoundFile> files_below(const std::string& folder);

    // Symbolic links met below the folders so far, none of them followed.
    std::size_t links_not_followed() const { return links_; }

private:
    using Folder = std::pair<std::string, std::string>;  // path, relative
    // Walks `dir`; with `deferred`, its folders are listed there instead of walked.
    void walk(const std::string& dir, const std::string& relative, std::vector<FoundFile>& found,
              std::vector<Folder>* deferred = nullptr);

    std::optional<std::pair<dev_t, ino_t>> skip_;
    const PathFilter* filter_;
    unsigned threads_;
    std::atomic<std::size_t> links_ = 0;
};

// "dir/name", without doubling a slash that ends `dir`.
std::string join_path(const std::string& dir, const std::string& name);

// The last part of a path, slashes that end it left out ("a/b/" -> "b").
std::string base_name(std::string path);

// The folder a path names its file in: "." for a bare name, "/" at the root.
std::string folder_name(const std::string& path);

bool is_temporary_name(const std::string& name);

}  // namespace oldfmt::batch
