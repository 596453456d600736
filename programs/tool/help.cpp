/*
 * Answers a lone help or version option and prints the matching text to the stream given. The help
 * is put together from the tool's profile and the library's release table, and its wording depends
 * on whether the profile has a converter. Paragraphs and labelled items both go through one word
 * wrapper, which keeps them to the same width.
 */
#include "tool/help.h"

#include <cstring>
#include <string>

#include "oldfmt/oldfmt.h"

namespace oldfmt {
namespace {

constexpr std::size_t kWidth = 78;

// Prints the words of `text` as lines of at most kWidth columns (a longer
// word gets a line of its own), the first line after `first`, the others
// after `indent` blanks.
void wrap(std::FILE* out, const std::string& first, const std::string& text, std::size_t indent) {
    // `line` may already hold a label, so `empty` tracks whether a word has been added, not
    // whether the string has characters.
    std::string line = first;
    bool empty = true;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // For the last word find() gives npos, which min() cuts to the text's length; `pos` then
        // lands past the end and the loop stops.
        const std::size_t end = std::min(text.find(' ', pos), text.size());
        const std::string word = text.substr(pos, end - pos);
        pos = end + 1;
        // The 1 is the joining blank: a line of 70 takes a word of 7 to reach exactly 78, while a
        // word of 8 starts a new line. A line without words is never broken, so an overlong word
        // is printed rather than preceded by a blank line. Lengths are in bytes, which equal
        // columns only for plain ASCII.
        if (!empty && line.size() + 1 + word.size() > kWidth) {
            std::fprintf(out, "%s\n", line.c_str());
            line.assign(indent, ' ');
            empty = true;
        }
        if (!empty) line += ' ';
        line += word;
        empty = false;
    }
    // The last line is still unprinted here; with empty text this prints `first` alone.
    std::fprintf(out, "%s\n", line.c_str());
}

void paragraph(std::FILE* out, const std::string& text) {
    wrap(out, "", text, 0);
    std::fputc('\n', out);
}

// An indented item: `label` in the first column of width `column`.
void item(std::FILE* out, const std::string& label, std::size_t column, const std::string& text) {
    std::string first = "  " + label;
    // Pads the label so the text starts at `column`: "  RELEASE" has 9 characters and gets 2
    // blanks for column 11. A label too long for its column still gets one blank, and only its
    // first line is then out of step with the rest.
    first.resize(std::max(first.size() + 1, column), ' ');
    wrap(out, first, text, column);
}

}  // namespace

InfoRequest info_request(std::span<const char* const> args) {
    // The null test comes before strcmp, which needs a real string.
    if (args.size() != 1 || args[0] == nullptr) return InfoRequest::none;
    if (std::strcmp(args[0], "--help") == 0 || std::strcmp(args[0], "-h") == 0) return InfoRequest::help;
    if (std::strcmp(args[0], "--version") == 0) return InfoRequest::version;
    return InfoRequest::none;
}

void print_tool_help(const ToolProfile& tool, std::FILE* out) {
    const std::string name = tool.tool_name;
    const std::string kind = tool.kind_name;
    const std::string target = std::to_string(tool.target_id);
    std::size_t release_count = 0;
    const char* const* release_list_start = oldfmt_releases(&release_count);
    const std::span<const char* const> releases(release_list_start, release_count);
    // front() and back() need a table with at least one release.
    const std::string span = std::string(releases.front()) + " to " + releases.back();

    std::fprintf(out, "Usage: %s RELEASE INPUT OUTPUT\n", name.c_str());
    std::fprintf(out, "  or:  %s --help\n", name.c_str());
    std::fprintf(out, "  or:  %s --version\n", name.c_str());
    // source_version is read only in this branch, so a tool without a converter need not have one.
    // The container description appears in both branches and has to be kept in step.
    if (tool.converter != nullptr) {
        const std::string source = std::to_string(*tool.source_version);
        paragraph(out, "Convert " + kind + " data files from format version " + source + " back to version " +
                           target + ", the version that releases " + span + " read.");
        // Wrapping the choice in std::string makes the + signs join strings; the later choice
        // needs its parentheses because + binds tighter than ?:.
        paragraph(out, "Data files of this kind are " + std::string(tool.compressed ? "compressed" : "plain") +
                           " containers: a 48-byte header, then " +
                           (tool.compressed ? "a zlib stream of the body" : "the body itself") +
                           ". Byte 3 of the body is its format version. A body of version " + source +
                           " is converted, a body at or below version " + target +
                           " is copied unchanged, and any other version is refused. The output gets the "
                           "input's header with its length and checksum recomputed.");
    } else {
        paragraph(out, "Copy " + kind + " data files of format version " + target + " or older, which releases " +
                           span + " read. There is no converter for newer versions of this kind.");
        paragraph(out, "Data files of this kind are " + std::string(tool.compressed ? "compressed" : "plain") +
                           " containers: a 48-byte header, then " +
                           (tool.compressed ? "a zlib stream of the body" : "the body itself") +
                           ". Byte 3 of the body is its format version. A body at or below version " + target +
                           " is copied unchanged, and any other version is refused. The output gets the "
                           "input's header with its length and checksum recomputed.");
    }
    paragraph(out, name + " cannot tell data kinds apart: it takes whatever it is given for " + kind +
                       " data. 'oldfmt convert' identifies the kind of each file.");

    std::string release_list;
    // Three releases a, b and c become "a, b or c"; the first gets no separator, and a single one
    // stands alone.
    for (std::size_t i = 0; i < releases.size(); ++i)
        release_list += std::string(i == 0 ? "" : i + 1 == releases.size() ? " or " : ", ") + releases[i];
    std::fprintf(out, "Arguments:\n");
    item(out, "RELEASE", 11,
         "the release that will read the output: " + release_list +
             "; only the first four characters are compared, so " + releases.back() + "b is accepted");
    item(out, "INPUT", 11, "the data file to read");
    item(out, "OUTPUT", 11,
         "the file to write, which may be INPUT; missing directories are created, and the file is replaced "
         "atomically, so an existing OUTPUT keeps its old bytes whenever a run fails");
    std::fprintf(out, "\nOptions:\n");
    // Labels of both options are padded to column 17. The four blanks before --version match the
    // width of "-h, ", which lines up the long options.
    item(out, "-h, --help", 17, "as the only argument: print this help and exit");
    item(out, "    --version", 17, "as the only argument: print the tool's name and version and exit");

    // These numbers are typed in by hand as the low 8 bits of the ToolExit values, for example -3
    // as 256 - 3 = 253, so a change to that enum has to be repeated here.
    std::fprintf(out, "\nExit status:\n");
    item(out, "0", 7, std::string(tool.converter != nullptr ? "converted or copied" : "copied") + ", output written");
    item(out, "255", 7, "not exactly three arguments, or an unknown release string");
    item(out, "254", 7, "the input could not be read, or its body is empty");
    item(out, "253", 7, "a version the tool cannot convert (also a body of 1 to 3 bytes)");
    if (tool.converter != nullptr) item(out, "252", 7, "the body cannot be converted (damaged or too short)");
    item(out, "251", 7, "the output could not be written completely");
}

void print_tool_version(const ToolProfile& tool, std::FILE* out) {
    // The name comes from the tool's profile but the version from the library, so every tool built
    // with it reports the same one.
    std::fprintf(out, "%s (oldfmt) %s\n", tool.tool_name, oldfmt_version());
}

}  // namespace oldfmt
