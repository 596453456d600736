// Archives (.zip, .tar, .tar.gz, .tar.zst, ...) as inputs of `oldfmt info`,
// `check` and `convert`, and as the output of `convert`: their entries are
// read one at a time (archive.cpp, over libarchive; archive_none.cpp in a
// build without it) and each gets its own result, named "ARCHIVE!ENTRY"
// (archive_run.cpp).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "container/output_file.h"
#include "programs/oldfmt/commands.h"
#include "programs/oldfmt/common.h"

namespace oldfmt::cli {

// ---- Reading and writing (archive.cpp) -------------------------------------

extern const bool kArchivesSupported;
inline constexpr const char* kNoArchives = "archives are not supported in this build";
inline constexpr const char* kArchiveOnStandardInput =
    "standard input holds an archive, which is read from a file only: give the archive's path";

// The form of an archive: a .zip, or a tar compressed or not.
enum class Compression { none, gzip, bzip2, xz, zstd, other };
struct ArchiveForm {
    bool zip = false;
    Compression compression = Compression::none;
};

// The form an output name asks for from its suffix (.zip, .tar, .tar.gz or
// .tgz, .tar.zst or .tzst, .tar.xz or .txz, .tar.bz2), or none.
std::optional<ArchiveForm> archive_form_of_name(std::string_view name);

// 1 when the regular file at `path` begins as an archive does (a zip local
// header or end record, a gzip, zstd, xz or bzip2 stream, a tar header), 0
// when it does not (data files never do), -1 with errno set when it cannot
// be read. Needs no libarchive.
int looks_like_archive(const std::string& path);
// The same for the first bytes of a stream (512 of them tell a tar).
bool looks_like_archive(std::span<const std::uint8_t> head);
// An empty tar: its end blocks only (1,024 bytes or more, whole blocks of
// zeros), which no data file is.
bool is_empty_tar(std::span<const std::uint8_t> bytes);

// One entry of an archive as read.
struct ArchiveEntry {
    std::string name;  // as the archive holds it
    bool directory = false;
    // Not OLDFMT_STATUS_OK: the entry was not taken (its name, its type, it
    // is encrypted or larger than any data file, its data do not read), and
    // `reason` says why; `bytes` is then empty.
    oldfmt_status refused = OLDFMT_STATUS_OK;
    std::string reason;
    std::span<const std::uint8_t> bytes;  // valid until the next entry is read
    mode_t permissions = 0644;  // with the set-ID and sticky bits, as held
    std::int64_t uid = 0, gid = 0;
    std::string uname, gname;  // empty: none held
    bool has_mtime = false;
    std::time_t mtime = 0;
    long mtime_nsec = 0;
};

class ArchiveIn {
public:
    // The archive at `path`, open at its first entry; null when it does not
    // read as an archive (errno 0) or cannot be read (errno set).
    static std::unique_ptr<ArchiveIn> open(const std::string& path);
    virtual ~ArchiveIn() = default;
    // The next entry (no more than OLDFMT_MAX_FILE_SIZE + 1 bytes of it read,
    // whatever its header says); false at the end, or when the archive cannot
    // be read further, is cut short or damaged (error() says why, as the
    // archive's reason).
    virtual bool next(ArchiveEntry& entry) = 0;
    virtual const std::string& error() const = 0;
    virtual ArchiveForm form() const = 0;
};

// An output archive, written to a temporary beside it (as every output is)
// and renamed over it by commit(): until then the old archive stays whole.
class ArchiveOut {
public:
    // Stages the output; a failure is kept and told by add() and commit().
    static std::unique_ptr<ArchiveOut> open(const std::string& path, ArchiveForm form, TemporaryFiles* temporaries);
    virtual ~ArchiveOut() = default;  // removes the temporary when not committed
    // Writes one entry with the path `name`, the permissions (without the
    // set-ID and sticky bits), owners and time of `like`, and `data`. Returns 0, or the errno of the failure (the first
    // failure, for every later call).
    virtual int add(const ArchiveEntry& like, const std::string& name, std::span<const std::uint8_t> data) = 0;
    // Ends the archive, gives it the modification time `mtime` (when set;
    // before the rename, so that the output whole on disk carries it), syncs
    // it, renames it over the output and syncs the folder. Returns 0, or the
    // errno of the failure (the old output whole, except after a failed
    // folder sync).
    virtual int commit(const std::optional<timespec>& mtime) noexcept = 0;
};

// "1,234,567".
std::string count_text(std::uint64_t n);
// An entry refused for its size, as the page says it: "1,234,567 bytes:
// larger than any data file can be (6,291,506 bytes)".
std::string too_large_text(std::uint64_t size, std::uint64_t largest);

// ---- Running (archive_run.cpp) ----------------------------------------------

// "ARCHIVE!ENTRY", the path of an entry's result.
std::string entry_path(const std::string& archive, const std::string& entry);
// A name in the library's one spelling (oldfmt_entry_name_normalize: "./a//b"
// is "a/b"), or as it is when the rule refuses it.
std::string normal_name(const std::string& entry_name);

// Removes the temporaries that killed runs left beside the output archive
// `output` (none for a dry run) and says so on stderr as every conversion
// does; returns how many, for the JSON summary.
std::size_t remove_stale_beside(const ConvertOptions& options, const std::string& output) noexcept;

// For `info` and `check`: when `path` is an archive, the report of each of
// its entries (directories left out) in archive order, given to `each` with
// the entry's path; a last report for the archive itself when it cannot be
// read to its end. Returns false, doing nothing, when `path` is no archive.
// Entries that `filter` leaves out give no result.
bool report_archive_entries(oldfmt_operation operation, const oldfmt_convert_options& options,
                            const PathFilter& filter, const std::string& path,
                            const std::function<void(const std::string& path, const oldfmt_report* report)>& each);

// For `convert`: when an argument is an archive, converts it (it must be
// the one argument) into the output archive and returns the exit status;
// nothing when no argument is an archive.
std::optional<int> convert_archive_arguments(const ConvertOptions& options, TemporaryFiles* temporaries);

// For `convert` with files and folders as the inputs and -o naming an
// archive: their outputs, planned as for -o DIR, into that one archive, each
// under its path below the output root (tree_archive.cpp). Returns the exit
// status.
int convert_tree_to_archive(const ConvertOptions& options, const std::string& output, ArchiveForm form,
                            TemporaryFiles* temporaries);

}  // namespace oldfmt::cli
