// Writing many output files with few syncs. Each output is replaced the way
// replace_file() replaces one (a temporary beside it, named
// "<name>.oldfmt-tmp.XXXXXX", renamed over it), but the temporaries of a batch
// are made durable together, with one syncfs() per filesystem (or, on
// request, one fsync() each in a second pass), before any of them is renamed.
// So every output holds its old bytes or all its new ones at every moment,
// while a batch of small files costs one journal commit instead of one each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

namespace oldfmt {

// Creates and forgets the temporary files. The default creates them with
// create_unique_file() and keeps no list; a program that removes its
// temporaries when a signal ends it passes an object that records each one
// between create() and forget(). (replace_file's own registry of live
// temporaries holds one per thread's output at a time, while a batch holds
// hundreds, and it installs its handlers on its first temporary; `oldfmt`
// takes the signals in a thread of its own instead,
// programs/oldfmt/temporaries.h.)
class TemporaryFiles {
public:
    virtual ~TemporaryFiles() = default;
    // Creates a new file from `path_template`, whose last six characters are
    // "XXXXXX" and get replaced, with `mode` less the umask. Returns the open
    // file descriptor, or -1 with errno set.
    virtual int create(std::string& path_template, mode_t mode);
    // The temporary at `path` has been renamed over its output or removed.
    virtual void forget(const std::string& path);
};

enum class BatchSync {
    syncfs,      // one syncfs() per filesystem that holds temporaries
    fsync_each,  // one fsync() per temporary, all before the first rename
};

class BatchOutput {
public:
    explicit BatchOutput(TemporaryFiles* temporaries = nullptr, BatchSync sync = BatchSync::syncfs);
    ~BatchOutput();  // removes the temporaries of a batch that was not committed
    BatchOutput(const BatchOutput&) = delete;
    BatchOutput& operator=(const BatchOutput&) = delete;

    // Adds the new content of `path` to the batch and returns its number in
    // the batch (0, 1, ...). The missing directories of `path` are created
    // and a symbolic link is followed. For a regular or missing output the
    // bytes go to a temporary file beside it, which takes the permission bits,
    // owner and group of the file it will replace (as replace_file does), or
    // those of a new file; an existing device
    // or FIFO is written directly and at once. Returns -1 with errno set when
    // the output cannot be staged; nothing is then left behind.
    long add(const std::string& path, std::span<const std::uint8_t> data);

    std::size_t size() const { return entries_.size(); }
    std::size_t staged_bytes() const { return staged_bytes_; }

    // Makes the temporaries durable, then renames each over its output, and
    // starts a new batch. Returns, per number handed out by add(), 0 when the
    // output was replaced, else the errno of the failure (its temporary is
    // removed and the output keeps its old bytes).
    std::vector<int> commit();

    // Removes the temporaries and starts a new batch; no output changes.
    void discard();

private:
    struct Entry {
        std::string target;     // the output, links resolved
        std::string temporary;  // empty when written directly
        int error = 0;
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
    std::string last_directory_;
    std::size_t staged_bytes_ = 0;
};

}  // namespace oldfmt
