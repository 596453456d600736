// Writing many output files with few syncs: the batch policy over the one
// output writer (lib/container/output_file.h). Each output is staged as
// replace_file() stages one (a temporary beside it, named
// "<name>.oldfmt-tmp.XXXXXX", or a device or FIFO written directly), but the
// temporaries of a batch are made durable together, with one syncfs() per
// filesystem (or, on request, one fsync() each in a second pass), before any
// of them is renamed; after the renames each folder that received one is
// synced once, before any result is handed back. So every output holds its
// old bytes or all its new ones at every moment, none is reported written
// before its name is durable, and a batch of small files in one folder costs
// two journal commits instead of two each.
//
// An output may be given a modification time, set on its temporary after
// the last write and before the sync and the rename, so that an output
// complete on disk always carries it. An output replaced in place may keep
// its original under a backup name: a hard link (or, where the filesystem
// has none, a copy synced), made durable with its folder's sync before the
// rename that replaces the original.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <sys/types.h>
#include <time.h>

#include <optional>
#include <vector>

#include "container/output_file.h"

namespace oldfmt {

enum class BatchSync {
    syncfs,      // one syncfs() per filesystem that holds temporaries
    fsync_each,  // one fsync() per temporary, all before the first rename
};

// How the file an output replaces is named when it is kept.
enum class BackupNaming {
    simple,    // OutputExtras::backup, replacing an older backup of that name
    numbered,  // OUTPUT.~N~, N one more than the highest before it; never replaces one
    existing,  // numbered when OUTPUT.~1~ exists, else simple
};

// What an output gets besides its bytes.
struct OutputExtras {
    std::optional<timespec> mtime;  // its modification time; none: the time it is written
    std::string backup;             // where the file it replaces is kept (simple); empty: not kept
    BackupNaming naming = BackupNaming::simple;
};

class BatchOutput {
public:
    explicit BatchOutput(TemporaryFiles* temporaries = nullptr, BatchSync sync = BatchSync::syncfs);
    ~BatchOutput();  // removes the temporaries of a batch that was not committed
    BatchOutput(const BatchOutput&) = delete;
    BatchOutput& operator=(const BatchOutput&) = delete;

    // Stages the new content of `path` (stage_output) and returns its number
    // in the batch (0, 1, ...). Returns -1 with errno set when the output
    // cannot be staged (ENOMEM when memory ran out); nothing is then left
    // behind. Throws nothing once the temporary exists.
    long add(const std::string& path, std::span<const std::uint8_t> data, const OutputExtras& extras = {});

    std::size_t size() const { return entries_.size(); }
    std::size_t staged_bytes() const { return staged_bytes_; }

    // Makes the temporaries durable, renames each over its output, makes the
    // renames durable, and starts a new batch. Returns, per number handed out
    // by add(), 0 when the output was replaced durably, else the errno of the
    // failure: its temporary is removed and the output keeps its old bytes,
    // except after a failed sync of its folder, when it holds the new bytes
    // not known to be durable.
    // Takes no memory: add() made the room; valid until the next add().
    const std::vector<int>& commit() noexcept;

    // Whether the failure commit() gave output `i` was keeping the file it
    // replaces (OutputExtras::backup): the output was then not replaced.
    bool backup_failed(std::size_t i) const { return i < backup_failed_.size() && backup_failed_[i]; }
    // The name the file output `i` replaced was kept under (or was to be,
    // when that failed); empty when none. Valid until the next add().
    const std::string& backup_name(std::size_t i) const;

    // Removes the temporaries and starts a new batch; no output changes.
    void discard() noexcept;

private:
    struct Entry {
        std::string target;     // the output, links resolved
        std::string temporary;  // empty when written directly
        std::string backup;     // the name the replaced file is kept under (room made for a number); empty: none
        std::string simple;     // BackupNaming::existing: the simple backup's name
        std::string numbered;   // the output's name as given, for its numbered backups
        BackupNaming naming = BackupNaming::simple;
        int error = 0;
        bool backup_failed = false;
    };
    // Temporaries are closed once written, so that a batch of any size holds
    // few descriptors: one per filesystem, kept open for its syncfs().
    struct Filesystem {
        dev_t device;
        int fd;
    };
    TemporaryFiles* temporaries_;
    BatchSync sync_;
    std::vector<Entry> entries_;
    std::vector<Filesystem> filesystems_;
    std::vector<int> results_;  // commit()'s
    std::vector<bool> backup_failed_;
    std::vector<std::string> backup_names_;  // commit()'s
    std::unique_ptr<StagedOutput> staging_;  // reused by every add()
    std::size_t staged_bytes_ = 0;
};

}  // namespace oldfmt
