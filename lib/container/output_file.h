// Replacing an output file without ever leaving it damaged.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>

namespace oldfmt {

// Writes `head`, `data` and `tail` as the new content of `path`, creating the
// missing directories of the file it names. A regular or missing output is
// replaced atomically: the bytes go to a temporary file beside it (named
// "<name>.oldfmt-tmp.XXXXXX"), which is synced and renamed over the output, so
// the output holds either its old bytes or all new ones. A replaced file keeps
// its permission bits, and its owner and group where the process may set them;
// a new file gets 0666 less the umask. A symbolic link is followed (a dangling
// one gets its target's directories created); an existing device or FIFO is
// written directly. A path whose last part is empty, "." or ".." names no file
// and fails before anything is created. Returns true when every byte was
// written and the file closed without error, false with errno saying why
// otherwise.
//
// SIGINT, SIGTERM and SIGHUP arriving while a temporary file exists remove it
// and then end the process as the signal would have: the handlers are
// installed when the first temporary file is made, for each of these signals
// whose disposition is still the default (an ignored signal stays ignored, a
// program's own handler stays in place). Any number of threads may call this
// at once; up to 64 temporaries at a time are removed on a signal.
bool replace_file(const char* path, std::span<const std::uint8_t> head, std::span<const std::uint8_t> data,
                  std::span<const std::uint8_t> tail = {});

// Removes every temporary file that replace_file is writing at this moment,
// in any thread, for a program that handles the terminating signals itself
// and is about to end. Async-signal-safe. From the first call on, no new
// temporary file is made: replace_file fails.
void remove_live_temporaries() noexcept;

// Helpers of every writer of output files.
// Creates a new file (O_EXCL) from `path_template`, whose last six characters
// are "XXXXXX" and get replaced by random letters and digits, as mkstemp()
// does, but with `mode` less the umask rather than 0600, so that the umask
// never has to be read. Returns the descriptor, or -1 with errno set.
int create_unique_file(std::string& path_template, mode_t mode);
// Writes all of `bytes`, retrying short writes; false with errno set otherwise.
bool write_all(int fd, std::span<const std::uint8_t> bytes);
// Everything before the last '/', or "" when there is none.
std::string directory_part(const std::string& path);
// The template of a temporary file beside `path`: its name (cut to 200 bytes,
// to stay within NAME_MAX) followed by ".oldfmt-tmp.XXXXXX".
std::string temporary_template(const std::string& path);
// Gives the new file `fd` the owner and group of `replaced` where the process
// may set them (else its group alone, where it may), then its permission bits
// (after chown, which clears the set-ID bits). Returns whether the bits were set.
bool take_over_owner_and_mode(int fd, const struct stat& replaced);
// The file that a chain of symbolic links ends at (the path itself when it is
// no link, or the chain is broken or longer than 40 links), so that the file a
// link points to is replaced, not the link.
std::string resolve_links(std::string path);

}  // namespace oldfmt
