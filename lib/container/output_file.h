// Writing output files without ever leaving one damaged. One writer serves
// every face: the tools and the C API replace one file at a time
// (replace_file), `oldfmt convert` many at a time with few syncs (its batch
// policy runs the same four steps below for many outputs). Nothing is
// reported written before its bytes and its name are durable.
//
// The library installs no signal handler and keeps no list of the temporary
// files it makes: a program that removes them when a signal ends it passes a
// TemporaryFiles object that learns each one's name.
#pragma once

#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>

namespace oldfmt {

// Creates and forgets the temporary files of the writer. The default creates
// each with create_unique_file() and keeps no list. A program that removes its
// temporaries when a signal ends it records each one between create() and
// forget(), and creates the file and records its name under the same guard
// (a lock, or the signals blocked), so that none is ever missed.
class TemporaryFiles {
public:
    virtual ~TemporaryFiles() = default;
    // Creates a new file from `path_template`, a NUL-terminated path whose
    // last six characters are "XXXXXX" and get replaced in place, with `mode`
    // less the umask. Returns the open descriptor, or -1 with errno set.
    virtual int create(char* path_template, mode_t mode);
    // The temporary `path` has been renamed over its output or removed.
    virtual void forget(const char* path);
};

// The content of an output: parts written one after another.
using OutputParts = std::span<const std::span<const std::uint8_t>>;

// An output between its first step and its last.
struct StagedOutput {
    char target[PATH_MAX] = {};     // the file replaced: the output path, links followed
    char temporary[PATH_MAX] = {};  // the new content; empty when the output was written directly
    int fd = -1;                    // the temporary, still open
    bool direct() const { return temporary[0] == '\0'; }
};

// Step 1, stage: writes `parts` as the new content of `path`, creating the
// missing directories of the file it names (each made durable at once, by
// syncing the folder that holds it). A symbolic link is followed (a
// dangling one gets its target's directories created). A regular or missing
// output gets a temporary file beside it (named "<name>.oldfmt-tmp.XXXXXX"),
// left open in `staged.fd`: a new file gets 0666 less the umask, a
// replacement the permission bits of the file it replaces, and its owner and
// group where the process may set them (it is created readable by its owner
// alone, so it is never open to more than either file allows; where the bits
// cannot be set the staging fails and the old file stays, rather than be
// replaced by one that only its owner can read). An existing device or
// FIFO is written directly and at once (`staged.direct()`), with no sync. A
// path whose last part is empty, "." or ".." names no file and fails before anything is
// created, as does a directory. Returns false with errno set when the output
// cannot be staged; nothing is then left behind.
bool stage_output(const char* path, OutputParts parts, TemporaryFiles* temporaries, StagedOutput& staged);

// Step 2, make durable, is the policy's: replace_file syncs its one
// temporary; a batch syncs the filesystems of all its temporaries at once.

// Step 3, commit: renames the temporary over its output (on failure removes
// it) and tells `temporaries`. Returns 0, or the errno of the failure.
int commit_output(const char* temporary, const char* target, TemporaryFiles* temporaries);

// Step 4, make the rename durable: syncs the folder that holds `path` (its
// directory part, "." when it has none). Only then may the output be
// reported written: until then a power cut can bring back the old file, or
// none. A filesystem that cannot sync folders (EINVAL, EROFS) counts as done;
// a folder that cannot be opened for reading gets the whole system synced.
// Returns false with errno set on failure: the output then holds its new
// bytes, but they are not known to survive a power cut.
bool sync_parent_directory(const char* path);
// The same for the folder `path` itself.
bool sync_directory(const char* path);

// fsync() of a descriptor, retried when interrupted; false with errno set.
bool sync_file(int fd);
// Or removes the temporary instead: the output keeps its old bytes.
void abandon_output(const char* temporary, TemporaryFiles* temporaries);

// The four steps for one output, with its own syncs: the output holds either
// its old bytes or all new ones at every moment, and on true both its bytes
// and its name are durable (so are the folders it made for it). Returns true
// when every byte was written, synced and the file closed without error,
// false with errno saying why otherwise (after a failure of step 4 only, the
// output holds the new bytes, not known to be durable). `temporaries` may be null (no one needs the names). Any number
// of threads may call this at once.
bool replace_file(const char* path, OutputParts parts, TemporaryFiles* temporaries = nullptr);

// Steps 2 to 4 for an output staged and then written further through
// `staged.fd` (not direct): syncs and closes the temporary, renames it over
// the output and syncs the folder, as replace_file() does; on failure the
// temporary is removed. Returns as replace_file().
bool finish_output(StagedOutput& staged, TemporaryFiles* temporaries);

// Creates a new file (O_EXCL) from `path_template`, as TemporaryFiles::create
// describes, as mkstemp() does but with `mode` less the umask rather than
// 0600, so that the umask never has to be read. Returns the descriptor, or -1
// with errno set.
int create_unique_file(char* path_template, mode_t mode);

// Writes all of `bytes`, retrying short writes; false with errno set otherwise.
bool write_all(int fd, std::span<const std::uint8_t> bytes);

}  // namespace oldfmt
