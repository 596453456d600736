// oldfmt: identify, inspect, check and convert data files of every kind.
#include <CLI/CLI.hpp>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <new>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "programs/oldfmt/commands.h"
#include "programs/oldfmt/common.h"
#include "programs/oldfmt/texts.h"

using namespace oldfmt::cli;

namespace {

// --kind takes a kind's name or its tool's name.
std::optional<oldfmt_kind> parse_kind(const std::string& name) {
    // Left unset until the library finds the name, so it must not be read on the other path. An
    // empty name gives no kind, which is how run() turns an absent --kind into an empty optional.
    oldfmt_kind kind;
    if (name.empty() || oldfmt_kind_find(name.c_str(), &kind) != OLDFMT_STATUS_OK) return std::nullopt;
    return kind;
}

// The list for the message about an unknown kind. The separator goes before each name but the
// first, so that the text neither starts nor ends with a comma.
std::string kind_names_text() {
    std::string out;
    for (int k = 0; k < OLDFMT_KIND_COUNT; ++k)
        out += std::string(k ? ", " : "") + oldfmt_kind_get(static_cast<oldfmt_kind>(k))->name;
    return out;
}

// CLI11 takes an empty string from a validator as accepted and any other text as the error to
// show. The release is checked while the command line is parsed, before a command runs.
const auto kRelease = CLI::Validator(
    [](const std::string& release) {
        return oldfmt_release_is_known(release.c_str()) ? std::string{} : "unknown release " + release + " (" + release_span() + ")";
    },
    "RELEASE", "release");

// Checks the name only and drops the kind found; run() calls parse_kind again for the value.
// Because a wrong name is refused here, an empty optional there means that --kind was not given.
const auto kKind = CLI::Validator(
    [](const std::string& name) {
        return parse_kind(name) ? std::string{} : "unknown kind " + name + " (one of " + kind_names_text() + ")";
    },
    "KIND", "kind");

// --include GLOB and --exclude GLOB on a subcommand: taken by CLI11 only
// to be accepted and listed in --help; their order, which decides, is read
// from the command line itself (filter_of_arguments).
void add_filter_options(CLI::App* command, std::vector<std::string>& includes, std::vector<std::string>& excludes) {
    // An option bound to a vector takes as many arguments as follow it unless
    // allow_extra_args(false) is set. Without that, in "--include *.dat folder" the folder would
    // be taken as a second GLOB and be missing from the inputs.
    command->add_option("--include", includes,
                        "With -r: take the files and folders that match GLOB (the first rule that matches decides)")
        ->type_name("GLOB")
        ->allow_extra_args(false);
    command->add_option("--exclude", excludes,
                        "With -r: leave out the files and folders that match GLOB (folders are then not walked); "
                        "as in rsync, \"+ GLOB\" and \"- GLOB\" include and exclude from either option, \"!\" "
                        "clears the rules")
        ->type_name("GLOB")
        ->allow_extra_args(false);
}

// "-" (standard input) can only be the one input.
void check_standard_input(const std::vector<std::string>& inputs) {
    // A lone "-" passes, and so do several inputs without one. The ValidationError is a
    // CLI::ParseError, so the call has to stay inside run()'s try block to end as a usage error.
    if (inputs.size() > 1 && std::find(inputs.begin(), inputs.end(), "-") != inputs.end())
        throw CLI::ValidationError("- (standard input) can only be the one input");
}

// The words parse_control() accepts, as the error messages list them; a word added to one must be
// added to the other.
constexpr const char* kControls = "none, off, numbered, t, existing, nil, simple or never";

// Two words for each control, matched whole and in lower case: "t" is numbered, but "num" gives
// nullopt, and the caller words the error by where the control came from.
std::optional<BackupControl> parse_control(std::string_view name) {
    if (name == "none" || name == "off") return BackupControl::none;
    if (name == "numbered" || name == "t") return BackupControl::numbered;
    if (name == "existing" || name == "nil") return BackupControl::existing;
    if (name == "simple" || name == "never") return BackupControl::simple;
    return std::nullopt;
}

// --backup[=CONTROL] and --suffix=SUFFIX as cp, mv and install take them:
// --backup alone is VERSION_CONTROL's control, else existing; --suffix alone
// means --backup; the suffix is SIMPLE_BACKUP_SUFFIX where that is a plain
// one, else .orig. Read from the command line itself: CLI11 takes an empty
// --backup= as --backup.
void backup_of_arguments(int argc, const char* const* argv, bool suffix_given, ConvertOptions& options) {
    // Empty while no control is named. Together with backup set, that means a bare --backup or a
    // --suffix alone, and the control is then looked for in the environment.
    std::optional<std::string_view> control;
    bool backup = suffix_given;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (arg == "--backup") {
            backup = true;
            // The last --backup decides. After "--backup=simple --backup" the earlier control is
            // forgotten, and VERSION_CONTROL or existing applies.
            control.reset();
        } else if (arg.starts_with("--backup=")) {
            backup = true;
            // 9 is the length of "--backup=", so "--backup=numbered" leaves "numbered". The view
            // points into argv, which outlives it.
            control = arg.substr(9);
            if (control->empty())
                throw CLI::ValidationError("--backup= needs a CONTROL (" + std::string(kControls) +
                                           "); give a suffix with --suffix=SUFFIX");
        }
    }
    // Without --backup or --suffix the options keep their defaults and the environment is not
    // looked at, so an unknown word in VERSION_CONTROL is no error for a run that asks for no
    // backups.
    if (!backup) return;
    // VERSION_CONTROL counts only when the command line named no control. Unset and empty are
    // alike and give existing; a word that is not known is an error, not a fallback.
    if (!control) {
        const char* env = std::getenv("VERSION_CONTROL");
        if (env != nullptr && *env != '\0') {
            const std::optional<BackupControl> c = parse_control(env);
            if (!c)
                throw CLI::ValidationError("unknown backup control " + std::string(env) + " in VERSION_CONTROL (" +
                                           kControls + ")");
            options.backup = *c;
        } else {
            options.backup = BackupControl::existing;
        }
    } else if (const std::optional<BackupControl> c = parse_control(*control)) {
        options.backup = *c;
    } else {
        throw CLI::ValidationError("unknown backup control " + std::string(*control) + " (" + kControls +
                                   "); give a suffix with --suffix=SUFFIX");
    }
    // options.backup_suffix already holds the command line's suffix here. A / in it would make the
    // backup's name point into another folder. A suffix from the environment is treated more
    // mildly: one that is empty or has a / is passed over, and the default stays.
    if (suffix_given) {
        if (options.backup_suffix.empty() || options.backup_suffix.find('/') != std::string::npos)
            throw CLI::ValidationError("--suffix needs a suffix that is not empty and has no /");
    } else if (const char* env = std::getenv("SIMPLE_BACKUP_SUFFIX");
               env != nullptr && *env != '\0' && std::string_view(env).find('/') == std::string_view::npos) {
        options.backup_suffix = env;
    }
}

}  // namespace

namespace {
// Declared ahead so that main() can come first. The definition has to stay in the unnamed
// namespace as well, or it would be a second function and the call in main() ambiguous.
int run(int argc, char** argv);
}  // namespace

int main(int argc, char** argv) {
    // Memory that runs out for one file's work gives that file its result
    // (out_of_memory) and the run goes on; what is left is the work before
    // the files are known (the command line, the list of files).
    try {
        // std::bad_alloc is caught before std::exception, from which it derives; the other way
        // round its own message would never be printed. That message is a fixed string, so that
        // telling it needs no formatting.
        return run(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("oldfmt: out of memory\n", stderr);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "oldfmt: %s\n", e.what());
    }
    // Reached only after one of the handlers; a run that returns gives its own status.
    return kExitFailed;
}

namespace {

int run(int argc, char** argv) {
    // Every file's buffers (the file, its body, the 6 MiB inflate buffer, the
    // work buffer, the new file) are freed before the next file's are taken.
    // Kept in the heap instead of going back to the system, they are reused
    // without a page fault for each of their pages: for small files those
    // faults cost more than the conversion. What a worker holds stays bounded
    // by its largest file.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    // 256 << 20 is 268435456 bytes, which still fits the int that mallopt takes. Free memory at
    // the top of the heap is kept up to that size.
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    CLI::App app{"Identify, inspect, check and convert data files for older releases.\n"
                 "Results go to stdout, diagnostics to stderr. Exit status: 0 when every file succeeded,\n"
                 "1 when a file failed or was skipped, 2 for a usage error.",
                 "oldfmt"};
    app.set_version_flag("--version", std::string("oldfmt ") + OLDFMT_VERSION_STRING + " (liboldfmt " +
                                          oldfmt_version() + ")");
    // Exactly one subcommand must be given, or parse() throws; the chain of tests at the end of
    // this function relies on it.
    app.require_subcommand(1);

    // CLI11 keeps references to the fields and strings bound below and fills them in parse(), so
    // each has to be declared in this function's own scope and outlive that call.
    InfoOptions info;
    auto* info_cmd = app.add_subcommand("info", "Show what each file is, without converting it");
    info_cmd->add_flag("--json", info.json, "One JSON object per file per line");
    info_cmd->add_flag("--losses", info.losses, "List every loss of each conversion, not only its summary");
    info_cmd->add_flag("-r,--recursive", info.recursive, "Inspect every regular file below the folders given");
    std::vector<std::string> info_includes, info_excludes;
    add_filter_options(info_cmd, info_includes, info_excludes);
    info_cmd
        ->add_option("FILE", info.files,
                     "Data files, archives (one result per entry, named ARCHIVE!ENTRY), or folders with -r; "
                     "- for standard input")
        ->required();

    CheckOptions check;
    std::string check_kind;
    auto* check_cmd = app.add_subcommand("check", "Check whether an older release can load each file");
    check_cmd->add_option("--release", check.release, "The release, " + release_span())->required()->check(kRelease);
    check_cmd->add_option("--kind", check_kind, "Take every file as this kind (name or tool name)")->check(kKind);
    check_cmd->add_flag("--json", check.json, "One JSON object per file per line");
    check_cmd->add_flag("--losses", check.losses, "List every loss of each conversion, not only its summary");
    check_cmd->add_flag("-r,--recursive", check.recursive, "Check every regular file below the folders given");
    std::vector<std::string> check_includes, check_excludes;
    add_filter_options(check_cmd, check_includes, check_excludes);
    check_cmd
        ->add_option("FILE", check.files,
                     "Data files, archives (one result per entry, named ARCHIVE!ENTRY), or folders with -r; "
                     "- for standard input")
        ->required();

    ConvertOptions convert;
    // hardware_concurrency() may return 0 when the number is not known; the 1 keeps the default
    // inside the range that --jobs itself is held to.
    convert.jobs = std::max(1u, std::thread::hardware_concurrency());
    std::string convert_kind;
    auto* convert_cmd = app.add_subcommand("convert", "Convert files for an older release, as their tools do");
    convert_cmd->add_option("--release", convert.release, "The release, " + release_span())->required()->check(kRelease);
    auto* kind_opt = convert_cmd->add_option("--kind", convert_kind,
                                             "Convert as this kind when its layout holds (name or tool name)")
                         ->check(kKind);
    convert_cmd->add_flag("--force", convert.force, "With --kind: convert as that kind whatever the file holds")
        ->needs(kind_opt);
    convert_cmd->add_flag("--ignore-checksum", convert.ignore_checksum,
                          "Convert files whose checksum does not hold (damaged, or cut short) all the same");
    auto* out_opt = convert_cmd->add_option("-o,--output-dir", convert.output_dir,
                                            "Write the outputs under this folder; a name ending in .zip, .tar, .tar.gz, "
                                            ".tar.zst, ... writes them into that one archive (for an archive, the output "
                                            "archive, or a folder to write it in); - writes the one output to stdout");
    auto* in_place_opt = convert_cmd->add_flag("--in-place", convert.in_place, "Replace each input with its output");
    // An output folder and replacing the inputs are two places for the same output. The exclusions
    // on --stdout further down complete the set, so that at most one of the three is given.
    out_opt->excludes(in_place_opt);
    convert_cmd->add_flag("-r,--recursive", convert.recursive, "Convert every regular file below the folders given");
    convert_cmd->add_option("-j,--jobs", convert.jobs, "Files converted at once (default: the number of cores)")
        ->check(CLI::Range(1u, 1024u));
    convert_cmd->add_flag("--dry-run", convert.dry_run, "Say what would be done; write nothing");
    convert_cmd->add_flag("--lossless", convert.lossless,
                          "Convert only the files whose conversion loses nothing; skip the others (copies go through)");
    convert_cmd->add_flag("--json", convert.json, "One JSON object per file per line, then a summary object");
    // ---- Archives ----
    convert_cmd->add_flag("--keep-others", convert.keep_others,
                          "With an archive: put the entries not converted in the output archive too, unchanged");
    // ---- end of archives ----
    std::vector<std::string> convert_includes, convert_excludes;
    add_filter_options(convert_cmd, convert_includes, convert_excludes);
    // Re-runs, kept times, backups and streams.
    bool no_keep_time = false;
    auto* no_keep_time_opt = convert_cmd->add_flag(
        "--no-keep-time", no_keep_time, "Give the outputs the time they are written, not their inputs' modification time");
    // Up to date is judged by the output having its input's modification time. That tells nothing
    // where outputs get the time of writing, nor where input and output are one file, hence the
    // two exclusions.
    convert_cmd
        ->add_flag("--update", convert.update,
                   "Skip each input whose output already has its modification time (up to date), reading nothing of it")
        ->excludes(in_place_opt)
        ->excludes(no_keep_time_opt);
    std::string backup_control;  // for --help: the control is read from the command line
    // The braces give the value that a bare --backup stands for, and let the flag take one after
    // an equals sign. In "--backup simple" the second word is not its control but a PATH.
    convert_cmd
        ->add_flag("--backup{existing}", backup_control,
                   "With --in-place: keep each original, durably, before it is replaced: CONTROL simple (NAME.orig), "
                   "numbered (NAME.~1~, NAME.~2~, ...), existing (numbered where numbered backups exist, else "
                   "simple; the default) or none. A file left unchanged is neither written nor backed up")
        ->type_name("[=CONTROL]")
        ->needs(in_place_opt);
    // Kept apart from convert.backup_suffix, whose default has to stand when --suffix is not
    // given; it is copied over after parsing only if the option was counted.
    std::string backup_suffix;
    auto* suffix_opt = convert_cmd
                           ->add_option("--suffix", backup_suffix,
                                        "With --in-place: simple backups are NAME + SUFFIX (default .orig); implies "
                                        "--backup")
                           ->type_name("SUFFIX")
                           ->needs(in_place_opt);
    auto* stdout_opt = convert_cmd->add_flag("--stdout", convert.to_stdout,
                                             "Write the one output to standard output (as -o -); the report goes to stderr");
    stdout_opt->excludes(out_opt)->excludes(in_place_opt);
    convert_cmd->add_option("PATH", convert.paths, "Files, one archive, or folders with -r; - for standard input")->required();

    bool kinds_json = false;
    auto* kinds_cmd = app.add_subcommand("kinds", "List the kinds: tool, container form, source and target version");
    kinds_cmd->add_flag("--json", kinds_json, "One JSON object per kind per line");

    // Every usage error of a subcommand is told as its other messages are.
    app.failure_message([convert_cmd](const CLI::App* failed, const CLI::Error& e) {
        // Called from app.exit() once an error has been caught. Only errors met after convert was
        // reached get the prefix; those of the other commands keep CLI11's wording.
        const std::string text = CLI::FailureMessage::simple(failed, e);
        return convert_cmd->parsed() ? "oldfmt: convert: " + text : text;
    });
    // CLI11 takes the argument after an empty --suffix= as its value.
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i)
        if (std::string_view(argv[i]) == "--suffix=") {
            // Printed by hand, prefix included, since the failure message above serves only errors
            // that pass through app.exit(). The words are those of backup_of_arguments() for a bad
            // suffix.
            std::fputs("oldfmt: convert: --suffix needs a suffix that is not empty and has no /\n", stderr);
            return kExitUsage;
        }
    // The checks after parse() throw CLI11's own error types, so that they share the handler below
    // and end with the same message form and exit status as a wrong option.
    try {
        app.parse(argc, argv);
        if (convert_cmd->parsed()) {
            // "-o -" is turned into --stdout before anything else is checked, so that the tests
            // below and run_convert() have one flag to look at and no folder named "-" is used.
            if (convert.output_dir == "-") {
                convert.output_dir.clear();
                convert.to_stdout = true;
            }
            if (convert.output_dir.empty() && !convert.in_place && !convert.to_stdout)
                throw CLI::RequiredError("convert needs -o OUTDIR, -o - or --in-place");
            check_standard_input(convert.paths);
            // "convert - -o out" ends here, while "convert - -o -" has set to_stdout above and
            // passes. The check before it has already refused "-" among several inputs.
            if (convert.paths == std::vector<std::string>{"-"} && !convert.to_stdout)
                throw CLI::ValidationError("- (standard input) writes its output to standard output: give -o - or --stdout");
            if (convert.to_stdout && (convert.paths.size() != 1 || convert.recursive))
                throw CLI::ValidationError("-o - (standard output) takes one file, without -r");
            // Has to come before backup_of_arguments(), which checks the suffix in convert and
            // must not find the default there when --suffix was given.
            if (suffix_opt->count() > 0) convert.backup_suffix = backup_suffix;
            backup_of_arguments(argc, argv, suffix_opt->count() > 0, convert);
            convert.keep_time = !no_keep_time;
            // Read after parse(), which has by then refused an --include or --exclude without its
            // value; the rules are taken from argv because the two vectors have lost the order
            // between them.
            convert.filter = oldfmt::cli::filter_of_arguments(argc, argv);
        }
        if (info_cmd->parsed()) {
            check_standard_input(info.files);
            info.filter = oldfmt::cli::filter_of_arguments(argc, argv);
        }
        if (check_cmd->parsed()) {
            check_standard_input(check.files);
            check.filter = oldfmt::cli::filter_of_arguments(argc, argv);
        }
    } catch (const CLI::ParseError& e) {
        // --help and --version arrive here as exceptions too; app.exit() prints their text and
        // returns 0. For real errors it returns numbers of CLI11's own, which are all turned into
        // the one usage status.
        const int code = app.exit(e);
        return code == 0 ? kExitOk : kExitUsage;
    }

    if (info_cmd->parsed()) return run_info(info);
    if (check_cmd->parsed()) {
        // Empty when --kind was not given, since a name that is not known did not get past kKind.
        check.kind = parse_kind(check_kind);
        return run_check(check);
    }
    if (convert_cmd->parsed()) {
        convert.kind = parse_kind(convert_kind);
        // A data file is no text for a terminal.
        if (convert.to_stdout && ::isatty(STDOUT_FILENO)) {
            // This covers "-o -" as well, which has become to_stdout by now. It returns before
            // run_convert(), so no input has been read.
            std::fputs("oldfmt: convert: refusing to write a data file to a terminal; redirect standard output, "
                       "or give -o OUTDIR\n",
                       stderr);
            return kExitUsage;
        }
        return run_convert(convert);
    }
    // One subcommand was required and the other three have returned, so this one is kinds.
    return run_kinds(kinds_json);
}

}  // namespace
