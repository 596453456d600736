// Archives as inputs and outputs of the subcommands: each entry gets the
// library's record, as a file does, under the path "ARCHIVE!ENTRY".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <new>
#include <limits>
#include <string_view>
#include <stdexcept>
#include <vector>

#include "common/retrying.h"
#include "programs/oldfmt/archive.h"
#include "programs/oldfmt/convert.h"
#include "programs/oldfmt/error_text.h"
#include "programs/oldfmt/input.h"
#include "programs/oldfmt/names.h"
#include "programs/oldfmt/spilled_lines.h"
#include "programs/oldfmt/temporaries.h"
#include "programs/oldfmt/walk.h"

namespace oldfmt::cli {
namespace {

bool is_folder(const std::string& path) {
    struct stat st;
    return retrying([&] { return ::stat(path.c_str(), &st); }) == 0 && S_ISDIR(st.st_mode);
}

// The report of an entry (or an archive) whose bytes were not had.
// The archive at `path`: 1 when it is one (`in` open at its first entry;
// null in a build without archives), 0 when it is none, -1 with errno set
// when what it is cannot be told for an error reading it.
int open_archive(const std::string& path, std::unique_ptr<ArchiveIn>& in) {
    // A path whose stat() fails is looked at all the same: its bytes tell an
    // archive; anything else is left to the path's own result, as before.
    struct stat st;
    const bool known = retrying([&] { return ::stat(path.c_str(), &st); }) == 0;
    if (known && !S_ISREG(st.st_mode)) return 0;
    if (!known && (errno == ENOENT || errno == ENOTDIR)) return 0;
    const int looks = looks_like_archive(path);
    if (looks < 0 && !known) return 0;
    if (looks <= 0 || !kArchivesSupported) return looks;
    in = ArchiveIn::open(path);
    return in ? 1 : errno == 0 ? 0 : -1;
}

Report unread_report(oldfmt_operation operation, const oldfmt_convert_options& options, oldfmt_status status,
                     const std::string& reason) {
    oldfmt_report* made = nullptr;
    oldfmt_status made_status = oldfmt_report_new_unread(operation, &options, status, reason.c_str(), &made);
    if (made_status == OLDFMT_STATUS_OUT_OF_MEMORY)
        made_status = oldfmt_report_new_unread(operation, &options, OLDFMT_STATUS_OUT_OF_MEMORY, nullptr, &made);
    if (made_status == OLDFMT_STATUS_OUT_OF_MEMORY) throw std::bad_alloc();
    if (made_status != OLDFMT_STATUS_OK) throw std::runtime_error(oldfmt_status_message(made_status));
    return Report(made);
}

Report entry_report(oldfmt_operation operation, const oldfmt_convert_options& options, const ArchiveEntry& entry) {
    if (entry.refused != OLDFMT_STATUS_OK) return unread_report(operation, options, entry.refused, entry.reason);
    oldfmt_report* made = nullptr;
    const oldfmt_status status = oldfmt_report_new(operation, entry.bytes.data(), entry.bytes.size(), &options, &made);
    if (status == OLDFMT_STATUS_OUT_OF_MEMORY) return unread_report(operation, options, OLDFMT_STATUS_OUT_OF_MEMORY, "");
    if (status != OLDFMT_STATUS_OK) throw std::runtime_error(oldfmt_status_message(status));
    return Report(made);
}

// The names taken in an output archive, held compactly since an archive may
// have very many entries: the names, each ended by a NUL (entry names hold
// none), in blocks that are never moved, and an open-addressed table of
// where each is.
class NameSet {
public:
    std::size_t count(const std::string& name) const { return slots_.empty() || slots_[find(name)] == 0 ? 0 : 1; }
    // Throws std::bad_alloc.
    void insert(const std::string& name) {
        if (count(name) != 0) return;
        if ((held_ + 1) * 4 > slots_.size() * 3) grow();
        if (blocks_.empty() || used_ + name.size() + 1 > kBlock) {
            if (blocks_.size() >= kBlocks) throw std::bad_alloc();
            blocks_.emplace_back(new char[std::max(kBlock, name.size() + 1)]);
            used_ = 0;
        }
        std::copy(name.c_str(), name.c_str() + name.size() + 1, blocks_.back().get() + used_);
        slots_[find(name)] = static_cast<std::uint32_t>((blocks_.size() - 1) * kBlock + used_ + 1);
        used_ += name.size() + 1;  // a block longer than kBlock is full at once
        ++held_;
    }

private:
    static constexpr std::size_t kBlock = 65536;
    static constexpr std::size_t kBlocks = 65535;  // slots hold block * kBlock + offset + 1
    std::string_view at(std::uint32_t slot) const {
        return std::string_view(blocks_[(slot - 1) / kBlock].get() + (slot - 1) % kBlock);
    }
    // The slot that holds `name`, or the empty one where it would go.
    std::size_t find(std::string_view name) const {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = std::hash<std::string_view>{}(name) & mask;; i = (i + 1) & mask)
            if (slots_[i] == 0 || at(slots_[i]) == name) return i;
    }
    void grow() {
        std::vector<std::uint32_t> old(slots_.empty() ? 64 : slots_.size() * 2, 0);
        old.swap(slots_);
        for (const std::uint32_t slot : old)
            if (slot != 0) slots_[find(at(slot))] = slot;
    }
    std::vector<std::unique_ptr<char[]>> blocks_;
    std::size_t used_ = 0;  // of the last block
    std::vector<std::uint32_t> slots_;  // 0: empty
    std::size_t held_ = 0;
};

// The name an entry goes into the output archive under: its own, or with
// " (2)", " (3)", ... before its extension when an earlier entry has it, as
// the page names the entries of its .zip.
// Names are compared in the library's one spelling ("./x.bin" is "x.bin"). A
// file whose path is a folder of an earlier entry, or below an earlier file,
// is renamed the same way: a folder part that is a file becomes "a (2)/b".
struct UsedNames {
    NameSet files, folders;
};

std::string unique_name(UsedNames& used, std::string name) {
    // The first folder part of `path` that an earlier entry has as a file.
    const auto file_above = [&](const std::string& path) {
        for (std::size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
            if (used.files.count(path.substr(0, slash)) != 0) return slash;
        return std::string::npos;
    };
    for (std::size_t slash; (slash = file_above(name)) != std::string::npos;) {
        const std::string folder = name.substr(0, slash), rest = name.substr(slash);
        std::string unique = folder;
        for (unsigned n = 2; used.files.count(unique) != 0; ++n) unique = folder + " (" + std::to_string(n) + ")";
        name = unique + rest;
    }
    std::string unique = name;
    const std::size_t slash = name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1;
    const std::size_t dot = name.rfind('.');
    const bool has_ext = dot != std::string::npos && dot > slash;
    const std::string stem = has_ext ? name.substr(0, dot) : name;
    const std::string ext = has_ext ? name.substr(dot) : "";
    for (unsigned n = 2; used.files.count(unique) != 0 || used.folders.count(unique) != 0; ++n)
        unique = stem + " (" + std::to_string(n) + ")" + ext;
    used.files.insert(unique);
    for (std::size_t at = unique.find('/'); at != std::string::npos; at = unique.find('/', at + 1))
        used.folders.insert(unique.substr(0, at));
    return unique;
}

bool same_file(const std::string& a, const std::string& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

int usage(const std::string& text) {
    std::fprintf(stderr, "oldfmt: convert: %s\n", text.c_str());
    return kExitUsage;
}

// What a pass over the archive found: the entries with a result, and the
// first entry whose writing failed (every later one fails the same way).
struct Pass {
    std::size_t entries = 0;
    std::size_t first_failed_add = static_cast<std::size_t>(-1);
    int add_error = 0;
};

// Reads `in` to its end, converting each entry taken and giving `each` its
// job, its record and whether it went into the output archive. With `out`,
// each entry is written into it; without, and `replay` set, the writes are
// taken to have failed as `replay` says, from its entry on.
Pass convert_entries(const ConvertOptions& options, const std::string& input, ArchiveIn& in, const std::string& output,
                     ArchiveOut* out, const Pass* replay, const timespec& now,
                     const std::function<void(const Job&, oldfmt_report*, bool)>& each) {
    const oldfmt_convert_options decide = report_options(options);
    Pass pass;
    UsedNames used;
    ArchiveEntry entry;
    for (; in.next(entry);) {
        if (entry.directory || !options.filter.takes_with_folders(entry.name)) continue;
        if (!options.keep_time) {
            entry.has_mtime = true;
            entry.mtime = now.tv_sec;
            entry.mtime_nsec = now.tv_nsec;
        }
        const std::size_t index = pass.entries++;
        Job job{entry_path(input, entry.name), "", ""};
        Report report = entry_report(OLDFMT_OPERATION_CONVERT, decide, entry);
        bool in_archive = false;
        // Every entry with a usable name has its name in the output, taken
        // in archive order, whether or not it is written.
        const std::string normal = normal_name(entry.name);
        const std::string name = entry.refused == OLDFMT_STATUS_UNSAFE_NAME ? "" : unique_name(used, normal);
        // The new file is taken from the record (and freed with this entry,
        // also in a dry run).
        std::size_t size = 0;
        const std::unique_ptr<unsigned char, void (*)(void*)> converted(oldfmt_report_take_output(report.get(), &size),
                                                                        oldfmt_free);
        const bool delivered = oldfmt_report_status(report.get()) == OLDFMT_STATUS_OK;
        const bool keep = !delivered && options.keep_others && entry.refused == OLDFMT_STATUS_OK;
        if (delivered || keep) {
            job.output = entry_path(output, name);
            if (name != normal) job.renamed_to = name;
            job.kept_unchanged = keep;
            job.mode_bits_dropped = entry.permissions & (S_ISUID | S_ISGID | S_ISVTX);
            in_archive = true;
            int error = 0;
            if (out) {
                error = keep ? out->add(entry, name, entry.bytes) : out->add(entry, name, {converted.get(), size});
                if (error != 0 && pass.add_error == 0) {
                    pass.first_failed_add = index;
                    pass.add_error = error;
                }
            } else if (replay && index >= replay->first_failed_add) {
                error = replay->add_error;
            }
            if (error != 0) {
                oldfmt_report_fail_write(report.get(), job.output.c_str(), error);
                job.renamed_to.clear();
                job.kept_unchanged = false;
                job.mode_bits_dropped = 0;
                in_archive = false;
            }
        }
        each(job, report.get(), in_archive);
    }
    return pass;
}

int convert_archive(const ConvertOptions& options, const std::string& input, ArchiveIn& in,
                    const std::string& output, ArchiveForm form, TemporaryFiles* temporaries) {
    const oldfmt_convert_options decide = report_options(options);
    const std::size_t stale = remove_stale_beside(options, output);
    std::unique_ptr<ArchiveOut> out;
    if (!options.dry_run) out = ArchiveOut::open(output, form, temporaries);
    // The entries keep their times unless the outputs are to carry the time
    // they are written; so does the output archive (its input's).
    timespec now{};
    if (!options.keep_time) ::clock_gettime(CLOCK_REALTIME, &now);
    std::optional<timespec> archive_time;
    struct stat input_stat;
    if (options.keep_time && retrying([&] { return ::stat(input.c_str(), &input_stat); }) == 0)
        archive_time = input_stat.st_mtim;
    // Each entry's line as it is when the output archive is written, kept
    // until it is: no line says an entry is written before it is durable.
    SpilledLines spilled;
    const Pass pass = convert_entries(options, input, in, output, out.get(), nullptr, now,
                                      [&](const Job& job, oldfmt_report* report, bool in_archive) {
                                          if (!spilled.ok()) return;
                                          Line line;
                                          try {
                                              line = line_of(options, job, report, in_archive);
                                          } catch (const std::bad_alloc&) {
                                          }
                                          spilled.add(job.input, line);
                                      });
    // An archive that cannot be read to its end is not written: its entries
    // would be missing from the output without a word.
    const std::string reason = in.error();
    const bool whole = reason.empty();
    const int error = !out ? 0 : whole ? out->commit(archive_time) : ECANCELED;
    out.reset();
    Reporter reporter(options, pass.entries + (whole ? 0 : 1), 0, stale);
    const std::size_t played = error != 0 ? 0 : spilled.play(reporter, pass.entries);
    if (played < pass.entries) {
        // The lines (those not yet given) are made again from a second
        // reading of the archive, as the outcome of the output archive has
        // them; none of its entries is written when the archive is not.
        std::unique_ptr<ArchiveIn> again = ArchiveIn::open(input);
        std::size_t given = 0, seen = 0;
        if (again)
            convert_entries(options, input, *again, output, nullptr, &pass, now,
                            [&](const Job& job, oldfmt_report* report, bool in_archive) {
                                if (seen++ < played || played + given == pass.entries) return;
                                Line line;
                                try {
                                    if (in_archive && error != 0) {
                                        if (whole)
                                            oldfmt_report_fail_write(report, output.c_str(), error);
                                        else
                                            oldfmt_report_fail(report, OLDFMT_STATUS_WRITE_ERROR,
                                                               "the output archive was not written: the input "
                                                               "archive cannot be read to its end");
                                        Job cleared{job.input, job.output, ""};
                                        line = line_of(options, cleared, report, false);
                                    } else {
                                        line = line_of(options, job, report, in_archive && error == 0);
                                    }
                                } catch (const std::bad_alloc&) {
                                }
                                reporter.post_next(job.input, std::move(line));
                                ++given;
                            });
        // Entries that cannot be read again get the out-of-memory line.
        for (; played + given < pass.entries; ++given) reporter.post_next(input, Line());
    }
    if (!whole) {
        Line line;
        try {
            line = line_of(options, {input, "", ""}, unread_report(OLDFMT_OPERATION_CONVERT, decide,
                                                                   OLDFMT_STATUS_UNREADABLE, reason).get(), false);
        } catch (const std::bad_alloc&) {
        }
        reporter.post_next(input, std::move(line));
    }
    return reporter.finish();
}

}  // namespace

std::string count_text(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string too_large_text(std::uint64_t size, std::uint64_t largest) {
    return count_text(size) + " bytes: larger than any data file can be (" + count_text(largest) + " bytes)";
}

std::string entry_path(const std::string& archive, const std::string& entry) { return archive + "!" + entry; }

std::size_t remove_stale_beside(const ConvertOptions& options, const std::string& output) noexcept {
    if (options.dry_run) return 0;
    std::size_t removed = 0;
    try {
        removed = SignalTemporaries::remove_stale({folder_name(output)});
    } catch (const std::bad_alloc&) {
    }
    tell_stale_temporaries_removed(options, removed);
    return removed;
}

std::string normal_name(const std::string& entry_name) {
    std::string name(entry_name.size(), '\0');
    std::size_t length = 0;
    if (oldfmt_entry_name_normalize(entry_name.data(), entry_name.size(), name.data(), &length, nullptr) !=
        OLDFMT_STATUS_OK)
        return entry_name;
    name.resize(length);
    return name;
}

std::optional<ArchiveForm> archive_form_of_name(std::string_view name) {
    const auto ends = [&](std::string_view suffix) {
        if (name.size() <= suffix.size()) return false;
        for (std::size_t i = 0; i < suffix.size(); ++i) {
            char c = name[name.size() - suffix.size() + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != suffix[i]) return false;
        }
        return true;
    };
    if (ends(".zip")) return ArchiveForm{true, Compression::none};
    if (ends(".tar")) return ArchiveForm{false, Compression::none};
    if (ends(".tar.gz") || ends(".tgz")) return ArchiveForm{false, Compression::gzip};
    if (ends(".tar.zst") || ends(".tzst")) return ArchiveForm{false, Compression::zstd};
    if (ends(".tar.xz") || ends(".txz")) return ArchiveForm{false, Compression::xz};
    if (ends(".tar.bz2")) return ArchiveForm{false, Compression::bzip2};
    return std::nullopt;
}

bool looks_like_archive(std::span<const std::uint8_t> head) {
    const auto starts = [&](std::initializer_list<unsigned char> magic) {
        return head.size() >= magic.size() && std::equal(magic.begin(), magic.end(), head.begin());
    };
    return starts({'P', 'K', 3, 4}) || starts({'P', 'K', 5, 6}) || starts({0x1F, 0x8B}) ||
           starts({0x28, 0xB5, 0x2F, 0xFD}) || starts({0xFD, '7', 'z', 'X', 'Z', 0}) || starts({'B', 'Z', 'h'}) ||
           (head.size() >= 512 && std::equal(head.begin() + 257, head.begin() + 262, "ustar"));
}

bool is_empty_tar(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 1024 && bytes.size() % 512 == 0 &&
           std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

int looks_like_archive(const std::string& path) {
    const int fd = retrying([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
    if (fd < 0) return -1;
    unsigned char head[512] = {};
    std::size_t got = 0;
    int error = 0;
    for (;;) {
        const ssize_t n = retrying([&] { return ::read(fd, head + got, sizeof head - got); });
        if (n < 0) error = errno;
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
        if (got == sizeof head) break;
    }
    // An empty tar is its end blocks only: zeros, read to the file's end
    // (no data file is zeros).
    bool empty_tar = false;
    if (error == 0 && got == sizeof head && std::all_of(head, head + got, [](unsigned char b) { return b == 0; })) {
        std::uint64_t total = got;
        bool zeros = true;
        for (unsigned char block[512]; zeros;) {
            const ssize_t n = retrying([&] { return ::read(fd, block, sizeof block); });
            if (n < 0) error = errno;
            if (n <= 0) break;
            total += static_cast<std::uint64_t>(n);
            zeros = std::all_of(block, block + n, [](unsigned char b) { return b == 0; });
        }
        empty_tar = zeros && total >= 1024 && total % 512 == 0;
    }
    ::close(fd);
    if (error != 0) {
        errno = error;
        return -1;
    }
    return empty_tar || looks_like_archive({head, got});
}

bool report_archive_entries(oldfmt_operation operation, const oldfmt_convert_options& options,
                            const PathFilter& filter, const std::string& path,
                            const std::function<void(const std::string& path, const oldfmt_report* report)>& each) {
    std::unique_ptr<ArchiveIn> in;
    const int opened = open_archive(path, in);
    if (opened == 0) return false;
    if (opened < 0 || !in) {  // the file's own result
        each(path, unread_report(operation, options, OLDFMT_STATUS_UNREADABLE, opened < 0 ? error_text(errno) : kNoArchives)
                       .get());
        return true;
    }
    ArchiveEntry entry;
    while (in->next(entry))
        if (!entry.directory && filter.takes_with_folders(entry.name)) each(entry_path(path, entry.name), entry_report(operation, options, entry).get());
    if (!in->error().empty())
        each(path, unread_report(operation, options, OLDFMT_STATUS_UNREADABLE, in->error()).get());
    return true;
}

std::optional<int> convert_archive_arguments(const ConvertOptions& options, TemporaryFiles* temporaries) {
    std::unique_ptr<ArchiveIn> in;
    const std::string* archive = nullptr;
    for (const std::string& path : options.paths) {
        if (path == "-") continue;  // standard input: one data file
        const int opened = open_archive(path, in);
        if (opened < 0 && options.paths.size() == 1) {
            // What the one input holds cannot be told: its own failed result.
            const std::vector<Job> jobs = {{path, "", error_text(errno)}};
            Reporter reporter(options, jobs, 0);
            Line line;
            try {
                Report report;
                if (make_report(OLDFMT_OPERATION_CONVERT, report_options(options), path, jobs[0].error,
                                jobs[0].error_status, report) == OLDFMT_STATUS_OK)
                    line = line_of(options, jobs[0], report.get(), false);
            } catch (const std::bad_alloc&) {
            }
            reporter.post(0, std::move(line));
            return reporter.finish();
        }
        if (opened <= 0) continue;
        if (!in) return usage(shown(path) + " is an archive: " + kNoArchives);
        archive = &path;
        break;
    }
    // -o naming an archive, with files or folders as the inputs: their
    // outputs go into one archive of that name.
    const std::string& o = options.output_dir;
    const bool names_archive = !o.empty() && archive_form_of_name(o) && o.back() != '/' && !is_folder(o);
    if (!archive) {
        if (!names_archive) return std::nullopt;
        if (options.in_place) return usage("--in-place writes each file over itself: give -o OUTPUT or --in-place, not both");
        if (std::find(options.paths.begin(), options.paths.end(), "-") != options.paths.end())
            return usage("standard input has no name to go into an archive under: give files or folders with -o " + shown(o));
        if (options.update)
            return usage("--update does not take an output archive: it is written whole, from every input, each run");
        if (!kArchivesSupported) return usage(shown(o) + " names an archive: " + kNoArchives);
        ArchiveForm form = *archive_form_of_name(o);
        return convert_tree_to_archive(options, o, form, temporaries);
    }
    if (options.paths.size() != 1)
        return usage(shown(*archive) + " is an archive, which is converted on its own: give it as the one input");
    if (options.in_place) return usage("--in-place does not take an archive: give -o OUTPUT (an archive or a folder)");
    if (options.to_stdout) return usage("an archive is not written to standard output: give -o OUTPUT (an archive or a folder)");
    if (options.update) return usage("--update does not take an archive: its entries are converted whole");
    // -o names the output archive when it has an archive's suffix and is not
    // a folder; otherwise it is the folder the archive is written into, under
    // its own name.
    const std::string output = names_archive ? o : join_path(o, base_name(*archive));
    if (same_file(*archive, output)) return usage(shown(*archive) + " would be written over itself");
    const std::optional<ArchiveForm> named = archive_form_of_name(output);
    ArchiveForm form = named ? *named : in->form();
    if (form.compression == Compression::other) form.compression = Compression::none;
    return convert_archive(options, *archive, *in, output, form, temporaries);
}

}  // namespace oldfmt::cli
