/*
 * Makes the library's report for one input from one of three sources: the reason the walk gave,
 * the bytes of standard input, or the file at a path. make_report does the choosing and hands any
 * failure back as a status; report_of builds on it for callers that must have a report, and throws
 * when there is none to give.
 */
#include "programs/oldfmt/input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <vector>

#include "programs/oldfmt/archive.h"
#include "programs/oldfmt/error_text.h"

namespace oldfmt::cli {
namespace {

// Standard input's bytes: no more than the largest data file and one byte,
// so that a larger stream is known to be larger without being kept.
oldfmt_status report_of_standard_input(oldfmt_operation operation, const oldfmt_convert_options& options,
                                       oldfmt_report** made) noexcept {
    // The function is noexcept, so a std::bad_alloc from the buffer or from a message string has
    // to be caught here; let out, it would end the process.
    try {
        std::vector<unsigned char> bytes;
        constexpr std::size_t kMost = OLDFMT_MAX_FILE_SIZE;
        std::size_t got = 0;
        for (;;) {
            // Keeps at least 64 KiB free until the cap: when reads fill the buffer it grows from
            // 65536 bytes to 131072, then to 262144. The cap is kMost + 1.
            if (bytes.size() < got + 65536) bytes.resize(std::min(kMost + 1, got + (got < 65536 ? 65536 : got)));
            // The buffer can be full only at the cap, where got is kMost + 1 and the stream is
            // known to be too large.
            if (got == bytes.size()) break;
            const ssize_t n = ::read(STDIN_FILENO, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0)
                return oldfmt_report_new_unread(operation, &options, OLDFMT_STATUS_UNREADABLE,
                                                ("standard input: " + error_text(errno)).c_str(), made);
            if (n == 0) break;
            got += static_cast<std::size_t>(n);
        }
        // An archive's entries have their own results, which need its file.
        const std::span<const std::uint8_t> head(bytes.data(), std::min<std::size_t>(got, 512));
        // Tested before the size, so that an archive larger than the limit is told as an archive
        // and not as a data file that is too large.
        if (looks_like_archive(head) || is_empty_tar({bytes.data(), std::min(got, kMost)}))
            return oldfmt_report_new_unread(operation, &options, OLDFMT_STATUS_UNREADABLE, kArchiveOnStandardInput, made);
        if (got > kMost)
            return oldfmt_report_new_unread(
                operation, &options, OLDFMT_STATUS_TOO_LARGE,
                ("standard input holds more than " + std::to_string(kMost) + " bytes, more than any data file").c_str(),
                made);
        return oldfmt_report_new(operation, bytes.data(), got, &options, made);
    } catch (const std::bad_alloc&) {
        return oldfmt_report_new_unread(operation, &options, OLDFMT_STATUS_OUT_OF_MEMORY, nullptr, made);
    }
}

}  // namespace

oldfmt_status make_report(oldfmt_operation operation, const oldfmt_convert_options& options, const std::string& path,
                          const std::string& walk_error, oldfmt_status walk_status, Report& report,
                          bool standard_input, int walk_errno) noexcept {
    oldfmt_report* made = nullptr;
    // A walk error comes first, even with standard_input set: nothing is then read.
    const oldfmt_status status =
        !walk_error.empty() ? oldfmt_report_new_unread_errno(operation, &options, walk_status, walk_error.c_str(),
                                                             walk_errno, &made)
        : standard_input    ? report_of_standard_input(operation, options, &made)
                            : oldfmt_report_new_file(operation, path.c_str(), &options, &made);
    // made is still null if the library set nothing, and report is then empty; whatever report
    // held before is let go.
    report.reset(made);
    return status;
}

Report report_of(oldfmt_operation operation, const oldfmt_convert_options& options, const std::string& path,
                 const std::string& walk_error, oldfmt_status walk_status, bool standard_input) {
    Report report;
    oldfmt_status status = make_report(operation, options, path, walk_error, walk_status, report, standard_input);
    // One more try, for a report that only says memory ran out; it needs none of the file's bytes.
    // If that fails too, std::bad_alloc goes to the caller.
    if (status == OLDFMT_STATUS_OUT_OF_MEMORY) {
        oldfmt_report* made = nullptr;
        status = oldfmt_report_new_unread(operation, &options, OLDFMT_STATUS_OUT_OF_MEMORY, nullptr, &made);
        report.reset(made);
        if (status == OLDFMT_STATUS_OUT_OF_MEMORY) throw std::bad_alloc();
    }
    // The command line was checked against the library's own lists.
    if (status != OLDFMT_STATUS_OK) throw std::runtime_error(oldfmt_status_message(status));
    return report;
}

}  // namespace oldfmt::cli
