// `oldfmt` with archives end to end: archives made by bsdtar and by Python's
// zipfile and tarfile (never by the code under test), converted, inspected
// and checked by the real binary; the output archives read back by bsdtar.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "sample/samples.h"
#include "tests/json_lines.h"
#include "tests/test_util.h"

namespace oldfmt::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

#ifdef OLDFMT_ARCHIVES_BUILT
#define SKIP_WITHOUT_ARCHIVES()
#else
#define SKIP_WITHOUT_ARCHIVES() GTEST_SKIP() << "built without archives"
#endif

RunResult oldfmt(const std::vector<std::string>& args) { return run_binary(tool_path("oldfmt"), args); }

// The program `name` as found on PATH ("" when it is not there).
std::string on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
    return "";
}

RunResult run_program(const std::string& name, const std::vector<std::string>& args) {
    const std::string program = on_path(name);
    EXPECT_FALSE(program.empty()) << name << " is not on PATH";
    return run_binary(program, args);
}

// Makes an archive with Python from a list of entries: {"name", "data" (hex),
// "size" of zeros or "random" bytes, "type": "file" | "symlink" | "hardlink"
// | "fifo" | "dir", "target" of a link, "mode", "mtime"}.
// Zip only: "encrypted" sets the flag bit of the entry (local and central
// headers), "claimed_size" puts that uncompressed size in both headers.
constexpr const char* kMakeArchive = R"PY(
import io, json, os, struct, sys, tarfile, zipfile
out, form, entries = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
def content(e):
    if "random" in e:
        return os.urandom(e["random"])
    return bytes.fromhex(e["data"]) if "data" in e else bytes(e.get("size", 0))
if form == "zip":
    with zipfile.ZipFile(out, "w") as z:
        for e in entries:
            info = zipfile.ZipInfo(e["name"], date_time=(2021, 3, 4, 5, 6, 8))
            info.compress_type = zipfile.ZIP_DEFLATED
            info.external_attr = (0o100000 | e.get("mode", 0o644)) << 16
            z.writestr(info, content(e))
    data = bytearray(open(out, "rb").read())
    with zipfile.ZipFile(out) as z:
        infos = z.infolist()
    central = data.index(b"PK\x01\x02")
    for e, info in zip(entries, infos):
        local = info.header_offset
        cd = data.index(b"PK\x01\x02", central)
        central = cd + 4
        if e.get("encrypted"):
            data[local + 6] |= 1
            data[cd + 8] |= 1
        if "claimed_size" in e:
            struct.pack_into("<I", data, local + 22, e["claimed_size"])
            struct.pack_into("<I", data, cd + 24, e["claimed_size"])
    open(out, "wb").write(data)
else:
    with tarfile.open(out, "w", format=tarfile.PAX_FORMAT) as t:
        for e in entries:
            info = tarfile.TarInfo(e["name"])
            info.mode = e.get("mode", 0o644)
            info.mtime = e.get("mtime", 1600000000)
            kind = e.get("type", "file")
            if kind in ("symlink", "hardlink"):
                info.type = tarfile.SYMTYPE if kind == "symlink" else tarfile.LNKTYPE
                info.linkname = e["target"]
                t.addfile(info)
            elif kind == "fifo":
                info.type = tarfile.FIFOTYPE
                t.addfile(info)
            elif kind == "dir":
                info.type = tarfile.DIRTYPE
                t.addfile(info)
            else:
                data = content(e)
                info.size = len(data)
                t.addfile(info, io.BytesIO(data))
)PY";

void make_archive(const std::string& out, const std::string& form, const json& entries) {
    const RunResult r = run_program("python3", {"-c", kMakeArchive, out, form, entries.dump()});
    ASSERT_EQ(r.status, 0) << r.err;
}

std::string hex(const Bytes& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (const std::uint8_t b : bytes) out += {digits[b >> 4], digits[b & 15]};
    return out;
}

// What the kind's tool writes for `input`, or nothing.
std::optional<Bytes> tool_output(const std::string& tool, const std::string& input, const std::string& out) {
    fs::remove(out);
    run_binary(tool_path(tool), {"5.45", input, out});
    if (!fs::exists(out)) return std::nullopt;
    return read_bytes(out);
}

// The entries of an archive as bsdtar extracts them into `dir`.
void extract(const std::string& archive, const std::string& dir) {
    fs::create_directories(dir);
    const RunResult r = run_program("bsdtar", {"-x", "-p", "-f", archive, "-C", dir});
    ASSERT_EQ(r.status, 0) << r.err;
}

// The data file the entry tests put in their archives (a dmess sample,
// which converts), written into `dir`.
sample::SampleFile write_data_sample(const TempDir& dir) {
    for (auto& s : sample::make_samples())
        if (s.name == "dmess_v9.bin") {
            EXPECT_TRUE(sample::write_sample(dir.path().string(), s));
            return s;
        }
    ADD_FAILURE() << "no dmess_v9.bin sample";
    return {};
}

std::map<std::string, json> by_path(const std::vector<json>& lines) {
    std::map<std::string, json> out;
    for (const json& o : lines)
        if (o.contains("path")) out[o["path"].get<std::string>()] = o;
    return out;
}

// Every form, made by bsdtar from a folder: each converted entry of the
// output archive is the bytes the kind's tool writes for the same file, with
// its path, time and mode; files that are not data files are left out; the
// form follows the output's name.
TEST(OldfmtArchive, EveryFormRoundTripsAsTheToolsConvert) {
    SKIP_WITHOUT_ARCHIVES();
    TempDir dir;
    const std::string in = dir / "in";
    fs::create_directories(in + "/sub");
    std::map<std::string, std::string> tool_of;  // entry -> tool
    for (auto& s : sample::make_samples()) {
        const std::string entry = s.name.rfind("keyss", 0) == 0 ? "sub/" + s.name : s.name;
        ASSERT_TRUE(sample::write_sample(fs::path(in / fs::path(entry)).parent_path().string(), s));
        tool_of[entry] = s.tool->tool_name;
    }
    write_bytes(in + "/notes.txt", {'h', 'i', '\n'});
    fs::permissions(in + "/keyframe_v13.bin", fs::perms(0640));
    const struct timespec times[2] = {{1500000000, 0}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (in + "/keyframe_v13.bin").c_str(), times, 0), 0);
    // The tools' outputs, for the same files.
    std::map<std::string, std::optional<Bytes>> expected;
    for (const auto& [entry, tool] : tool_of) expected[entry] = tool_output(tool, in + "/" + entry, dir / "tool.out");

    const struct Form {
        const char* suffix;
        std::vector<std::string> bsdtar;
        Bytes magic;  // at `at`
        std::size_t at;
    } forms[] = {
        {".zip", {"--format", "zip"}, {'P', 'K', 3, 4}, 0},
        {".tar", {"--format", "pax"}, {'u', 's', 't', 'a', 'r'}, 257},
        {".tar.gz", {"-z"}, {0x1F, 0x8B}, 0},
        {".tar.zst", {"--zstd"}, {0x28, 0xB5, 0x2F, 0xFD}, 0},
    };
    for (const Form& form : forms) {
        SCOPED_TRACE(form.suffix);
        const std::string archive = dir / (std::string("in") + form.suffix);
        std::vector<std::string> args = {"-c", "-f", archive};
        args.insert(args.end(), form.bsdtar.begin(), form.bsdtar.end());
        args.insert(args.end(), {"-C", in, "."});
        ASSERT_EQ(run_program("bsdtar", args).status, 0);
        // Named by the suffix of the output, not the input's form: zip <-> tar.
        const std::string out_suffix = std::string(form.suffix) == ".zip" ? ".tar.zst" : ".zip";
        for (const std::string& suffix : {std::string(form.suffix), out_suffix}) {
            const std::string out = dir / ("out" + suffix);
            const RunResult r = oldfmt({"convert", "--release", "5.45", "--json", archive, "-o", out});
            EXPECT_EQ(r.status, 1) << r.err;  // the files of no kind identified
            const Bytes written = read_bytes(out);
            const Form& shape = *std::find_if(std::begin(forms), std::end(forms),
                                              [&](const Form& f) { return suffix == f.suffix; });
            ASSERT_GE(written.size(), shape.at + shape.magic.size());
            EXPECT_TRUE(std::equal(shape.magic.begin(), shape.magic.end(), written.begin() + shape.at)) << suffix;
            const std::string x = dir / ("x" + suffix + form.suffix);
            extract(out, x);
            const auto results = by_path(json_lines(r.out));
            std::size_t delivered = 0;
            for (const auto& [entry, bytes] : expected) {
                SCOPED_TRACE(entry);
                const std::string path = archive + "!./" + entry;
                ASSERT_EQ(results.count(path), 1u) << r.out;
                const json& o = results.at(path);
                if (o["status"] == "ok") {
                    ++delivered;
                    ASSERT_TRUE(bytes);
                    EXPECT_EQ(o["output"], out + "!" + entry);  // the entry's one spelling
                    EXPECT_FALSE(o.contains("renamed_to"));
                    ASSERT_TRUE(fs::exists(x + "/" + entry));
                    EXPECT_EQ(read_bytes(x + "/" + entry), *bytes);
                } else {
                    EXPECT_TRUE(o["output"].is_null());
                    EXPECT_FALSE(fs::exists(x + "/" + entry));
                }
            }
            EXPECT_GE(delivered, 15u);
            EXPECT_EQ(results.at(archive + "!./notes.txt")["status"], "unreadable");
            EXPECT_FALSE(fs::exists(x + "/notes.txt"));
            struct stat st;
            ASSERT_EQ(::stat((x + "/keyframe_v13.bin").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(st.st_mtime, 1500000000);
        }
    }
}

// Each hostile name fails its own entry with the library's reason, in
// `convert`, `info` and `check` alike, and nothing of it reaches the output;
// the entries beside them go through.
TEST(OldfmtArchive, HostileNamesFailTheirOwnEntry) {
    SKIP_WITHOUT_ARCHIVES();
    TempDir dir;
    const sample::SampleFile good = write_data_sample(dir);
    const std::string data = hex(read_bytes(dir / good.name));
    const std::map<std::string, std::string> reasons = {
        {"", "the entry has no name"},
        {"a\nb.bin", "the entry's name holds a control character"},
        {"\x1b[2J.bin", "the entry's name holds a control character"},
        {"x\x7f.bin", "the entry's name holds a control character"},
        {"c1\xc2\x9b" "2J.bin", "the entry's name holds a C1 control character"},
        {"txt.\xe2\x80\xae" "nib.bin", "the entry's name holds a bidirectional formatting character"},
        {"sub/\xe2\x81\xa6x.bin", "the entry's name holds a bidirectional formatting character"},
        {"dir\\x.bin", "the entry's name holds a backslash"},
        {"sub/dir\\x.bin", "the entry's name holds a backslash"},
        {"/etc/x.bin", "the entry's name is an absolute path"},
        {"C:x.bin", "the entry's name is an absolute path"},
        {"../x.bin", "the entry's name has a \"..\" component"},
        {"a/../../x.bin", "the entry's name has a \"..\" component"},
        {"a/..", "the entry's name has a \"..\" component"},
    };
    // A .zip name with backslashes and no slash is read as one made on
    // Windows, its backslashes as separators: in a tar only.
    const auto windows_zip_name = [](const std::string& name) {
        return name.find('\\') != std::string::npos && name.find('/') == std::string::npos;
    };
    for (const std::string form : {"tar", "zip"}) {
        SCOPED_TRACE(form);
        json entries = json::array({{{"name", "fine.bin"}, {"data", data}}});
        for (const auto& [name, reason] : reasons)
            if (form == "tar" || !windows_zip_name(name)) entries.push_back({{"name", name}, {"data", data}});
        const std::string archive = dir / ("hostile." + form);
        make_archive(archive, form, entries);
        const std::string out = dir / ("out-" + form + ".tar");
        const RunResult convert = oldfmt({"convert", "--release", "5.45", "--json", "--keep-others", archive, "-o", out});
        const RunResult info = oldfmt({"info", "--json", archive});
        const RunResult check = oldfmt({"check", "--release", "5.45", "--json", archive});
        for (const RunResult* r : {&convert, &info, &check}) {
            EXPECT_EQ(r->status, 1) << r->err;
            const auto results = by_path(json_lines(r->out));
            EXPECT_EQ(results.size(), entries.size()) << r->out;
            for (const auto& [name, reason] : reasons) {
                if (form == "zip" && windows_zip_name(name)) continue;
                SCOPED_TRACE(name);
                ASSERT_EQ(results.count(archive + "!" + name), 1u) << r->out;
                const json& o = results.at(archive + "!" + name);
                EXPECT_EQ(o["status"], "unsafe_name");
                EXPECT_EQ(o["error"], reason);
                if (r == &convert) {
                    EXPECT_EQ(o["outcome"], "failed");
                }
            }
            if (r != &info) {
                EXPECT_EQ(results.at(archive + "!fine.bin")["status"], "ok");
            }
        }
        const RunResult listed = run_program("bsdtar", {"-t", "-f", out});
        EXPECT_EQ(listed.out, "fine.bin\n");
        // Text output shows the names escaped, never as control bytes.
        const RunResult text = oldfmt({"check", "--release", "5.45", archive});
        EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
        EXPECT_NE(text.out.find("'" + archive + "!a'$'\\n''b.bin': FAILS for 5.45: the entry's name holds a control character"),
                  std::string::npos)
            << text.out;
    }
}

// Entries that cannot be taken as data files fail with their reason:
// encrypted, larger than any data file by their header, larger than their
// header says (the understated zip bomb), a symbolic link. None goes into the
// output, even with --keep-others; the others do.
TEST(OldfmtArchive, EncryptedOversizeAndLinkEntriesFail) {
    SKIP_WITHOUT_ARCHIVES();
    TempDir dir;
    const std::size_t over = OLDFMT_MAX_FILE_SIZE + 1;
    const std::string largest = "6,291,506";
    ASSERT_EQ(std::to_string(OLDFMT_MAX_FILE_SIZE), "6291506");
    make_archive(dir / "a.zip", "zip",
                 json::array({{{"name", "secret.bin"}, {"data", "00112233"}, {"encrypted", true}},
                              {{"name", "bomb.bin"}, {"size", 16 << 20}, {"claimed_size", 1000}},
                              {{"name", "big.bin"}, {"size", over}},
                              {{"name", "edge.bin"}, {"size", over - 1}},
                              {{"name", "other.txt"}, {"data", "68690a"}}}));
    make_archive(dir / "a.tar", "tar",
                 json::array({{{"name", "link.bin"}, {"type", "symlink"}, {"target", "/etc/passwd"}},
                              {{"name", "hard.bin"}, {"type", "hardlink"}, {"target", "other.txt"}},
                              {{"name", "pipe.bin"}, {"type", "fifo"}},
                              {{"name", "big.bin"}, {"size", over}},
                              {{"name", "folder"}, {"type", "dir"}},
                              {{"name", "edge.bin"}, {"size", over - 1}},
                              {{"name", "other.txt"}, {"data", "68690a"}}}));
    const std::map<std::string, std::string> reasons = {
        {"a.zip!secret.bin", "the entry is encrypted"},
        {"a.zip!bomb.bin", "the entry inflates to more than " + largest + " bytes, more than any data file can be"},
        {"a.zip!big.bin", "6,291,507 bytes: larger than any data file can be (" + largest + " bytes)"},
        {"a.tar!link.bin", "the entry is a symbolic link, which is never followed"},
        {"a.tar!hard.bin", "the entry is a hard link, which is never followed"},
        {"a.tar!pipe.bin", "the entry is a device, FIFO or socket, not a file"},
        {"a.tar!big.bin", "6,291,507 bytes: larger than any data file can be (" + largest + " bytes)"},
    };
    for (const std::string form : {"zip", "tar"}) {
        SCOPED_TRACE(form);
        const std::string archive = dir / ("a." + form);
        const std::string out = dir / ("out." + form);
        const RunResult r = oldfmt({"convert", "--release", "5.45", "--json", "--keep-others", archive, "-o", out});
        EXPECT_EQ(r.status, 1) << r.err;
        const auto results = by_path(json_lines(r.out));
        EXPECT_EQ(results.size(), form == "zip" ? 5u : 6u) << r.out;  // the folder gives no result
        for (const auto& [path, reason] : reasons) {
            if (path.rfind("a." + form, 0) != 0) continue;
            SCOPED_TRACE(path);
            ASSERT_EQ(results.count(dir / path), 1u) << r.out;
            EXPECT_EQ(results.at(dir / path)["error"], reason);
            EXPECT_EQ(results.at(dir / path)["outcome"], "failed");
            EXPECT_TRUE(results.at(dir / path)["output"].is_null());
        }
        // An entry of exactly the largest data file's size is read, not refused.
        for (const char* name : {"edge.bin", "other.txt"}) {
            const json& kept = results.at(archive + "!" + name);
            EXPECT_EQ(kept["kept_unchanged"], true) << kept.dump();
            EXPECT_EQ(kept["output"], out + "!" + name);
        }
        EXPECT_EQ(run_program("bsdtar", {"-t", "-f", out}).out, "edge.bin\nother.txt\n");
        const std::string x = dir / ("x-" + form);
        extract(out, x);
        EXPECT_EQ(read_bytes(x + "/other.txt"), (Bytes{'h', 'i', '\n'}));
        EXPECT_EQ(read_bytes(x + "/edge.bin"), Bytes(over - 1, 0));
    }
}

// A second entry with a path already taken goes in under a new name, as the
// page names it, and its result says so; without --keep-others a file that is
// no data file stays out.
TEST(OldfmtArchive, DuplicatePathsAreKeptUnderNewNames) {
    SKIP_WITHOUT_ARCHIVES();
    TempDir dir;
    const sample::SampleFile good = write_data_sample(dir);
    const std::string data = hex(read_bytes(dir / good.name));
    const Bytes converted = *tool_output(good.tool->tool_name, dir / good.name, dir / "tool.out");
    make_archive(dir / "d.tar", "tar",
                 json::array({{{"name", "x.dat"}, {"data", data}},
                              {{"name", "x.dat"}, {"data", data}},
                              {{"name", "x (2).dat"}, {"data", data}},
                              {{"name", "d.v/noext"}, {"data", data}},
                              {{"name", "d.v/noext"}, {"data", data}},
                              {{"name", "notes.txt"}, {"data", "6869"}}}));
    const std::string out = dir / "d.zip";
    const RunResult r = oldfmt({"convert", "--release", "5.45", "--json", dir / "d.tar", "-o", out});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 7u);
    const char* const written[] = {"x.dat", "x (2).dat", "x (2) (2).dat", "d.v/noext", "d.v/noext (2)"};
    for (std::size_t i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(lines[i]["output"], out + "!" + written[i]);
        EXPECT_EQ(lines[i].contains("renamed_to"), i == 1 || i == 2 || i == 4);
        if (lines[i].contains("renamed_to")) {
            EXPECT_EQ(lines[i]["renamed_to"], written[i]);
        }
    }
    EXPECT_TRUE(lines[5]["output"].is_null());
    EXPECT_FALSE(lines[5].contains("kept_unchanged"));
    const std::string x = dir / "x";
    extract(out, x);
    for (const char* name : written) EXPECT_EQ(read_bytes(x + "/" + name), converted) << name;
    EXPECT_FALSE(fs::exists(x + "/notes.txt"));
    // A dry run says the same and writes nothing.
    const RunResult dry = oldfmt({"convert", "--release", "5.45", "--dry-run", "--json", dir / "d.tar", "-o", dir / "dry.zip"});
    EXPECT_EQ(dry.status, 1);
    EXPECT_FALSE(fs::exists(dir / "dry.zip"));
    const auto dry_lines = json_lines(dry.out);
    ASSERT_EQ(dry_lines.size(), 7u);
    EXPECT_EQ(dry_lines[1]["renamed_to"], "x (2).dat");
    EXPECT_EQ(dry_lines[1]["dry_run"], true);
    const RunResult text = oldfmt({"convert", "--release", "5.45", dir / "d.tar", "-o", out});
    EXPECT_NE(text.out.find("d.tar!x.dat: converted 9 -> 7 (oldfmt_fxscene), 504 -> 420 bytes, kept as 'x (2).dat'\n"),
              std::string::npos)
        << text.out;
}

// Names that are one path are one name: "./x.bin", "a//b.bin" and "a/./b.bin"
// meet "x.bin" and "a/b.bin", and a file in the way of a folder (or under a
// file) is renamed too, so that extracting the output keeps every entry.
// "." and "a/." name no file.
TEST(OldfmtArchive, NamesOfOnePathAreOneName) {
    SKIP_WITHOUT_ARCHIVES();
    TempDir dir;
    const sample::SampleFile good = write_data_sample(dir);
    const std::string data = hex(read_bytes(dir / good.name));
    const Bytes converted = *tool_output(good.tool->tool_name, dir / good.name, dir / "tool.out");
    // Entry name, the name it goes in under ("" when refused), and whether
    // that is a new name (renamed_to) rather than the entry's own spelling.
    struct Case {
        std::string name, as;
        bool renamed;
    };
    const Case names[] = {
        {"x.bin", "x.bin", false},          {"./x.bin", "x (2).bin", true},     {"a//b.bin", "a/b.bin", false},
        {"a/b.bin", "a/b (2).bin", true},   {"a/./b.bin", "a/b (3).bin", true}, {"./c//d/./e.bin", "c/d/e.bin", false},
        {".", "", false},                   {"a/.", "", false},                 {"./.", "", false},
        {"f", "f", false},                  {"f/g", "f (2)/g", true},           {"h/i", "h/i", false},
        {"h", "h (2)", true},
    };
    for (const std::string form : {"tar", "zip"}) {
        SCOPED_TRACE(form);
        json entries = json::array();
        for (const Case& c : names) entries.push_back({{"name", c.name}, {"data", data}});
        const std::string archive = dir / ("n." + form);
        make_archive(archive, form, entries);
        const std::string out = dir / ("out-" + form + ".tar");
        const RunResult r = oldfmt({"convert", "--release", "5.45", "--json", archive, "-o", out});
        EXPECT_EQ(r.status, 1) << r.err;
        const auto results = by_path(json_lines(r.out));
        std::set<std::string> written;
        for (const auto& [name, as, renamed] : names) {
            SCOPED_TRACE(name);
            ASSERT_EQ(results.count(archive + "!" + name), 1u) << r.out;
            const json& o = results.at(archive + "!" + name);
            if (as.empty()) {
                EXPECT_EQ(o["status"], "unsafe_name");
                EXPECT_EQ(o["error"], "the entry's name ends in a \".\" component");
                continue;
            }
            EXPECT_EQ(o["outcome"], "converted");
            EXPECT_EQ(o["output"], out + "!" + as);
            if (renamed) {
                EXPECT_EQ(o["renamed_to"], as);
            } else {
                EXPECT_FALSE(o.contains("renamed_to"));
            }
            written.insert(as);
        }
        const std::string x = dir / ("x-" + form);
        extract(out, x);
        std::set<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(x))
            if (e.is_regular_file()) {
                found.insert(fs::relative(e.path(), x).string());
                EXPECT_EQ(read_bytes(e.path().string()), converted) << e.path();
            }
        EXPECT_EQ(found, written);
    }
}

// An archive that cannot be read to its end writes no output: the old one
// stays whole, and the run says why. Archives stand alone on the command line.
TEST(OldfmtArchive, UnreadableArchiveLeavesTheOldOutputAndUsageIsChecked) {
    SKIP_WITHOUT_ARCHIVES();
    TempDir dir;
    make_archive(dir / "big.tar", "tar",
                 json::array({{{"name", "a.bin"}, {"size", 100}}, {{"name", "b.bin"}, {"random", 300000}}}));
    ASSERT_EQ(run_program("gzip", {"-k", dir / "big.tar"}).status, 0);
    Bytes cut = read_bytes(dir / "big.tar.gz");
    cut.resize(cut.size() / 2);
    write_bytes(dir / "cut.tar.gz", cut);
    write_bytes(dir / "out.zip", {'o', 'l', 'd'});
    const RunResult r = oldfmt({"convert", "--release", "5.45", "--json", dir / "cut.tar.gz", "-o", dir / "out.zip"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_bytes(dir / "out.zip"), (Bytes{'o', 'l', 'd'}));
    const auto results = by_path(json_lines(r.out));
    ASSERT_EQ(results.count(dir / "cut.tar.gz"), 1u) << r.out;
    EXPECT_NE(results.at(dir / "cut.tar.gz")["error"].get<std::string>().find("the archive cannot be read further"),
              std::string::npos);
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".oldfmt-tmp."), std::string::npos) << entry.path();

    write_bytes(dir / "x.bin", {1, 2, 3});
    const std::vector<std::vector<std::string>> refused = {
        {"convert", "--release", "5.45", dir / "big.tar", dir / "x.bin", "-o", dir / "o"},
        {"convert", "--release", "5.45", "--in-place", dir / "big.tar"},
        {"convert", "--release", "5.45", dir / "big.tar", "-o", dir / "big.tar"},
        {"convert", "--release", "5.45", dir / "big.tar", "-o", dir.path().string()},  // itself, by its folder
    };
    for (const auto& args : refused) {
        const RunResult u = oldfmt(args);
        EXPECT_EQ(u.status, 2) << args.back() << u.out;
        EXPECT_EQ(u.out, "");
    }
    // An archive's name as -o for files or folders with --update is refused
    // (the archive is written whole each run); it never becomes a folder.
    fs::create_directories(dir / "tree");
    write_bytes(dir / "tree/y.bin", {1, 2, 3});
    for (const std::string name : {"files.zip", "files.tar", "files.tar.gz", "files.tar.zst"}) {
        const RunResult u = oldfmt({"convert", "--release", "5.45", "--update", "-o", dir / name, "-r", dir / "tree"});
        EXPECT_EQ(u.status, 2) << name << u.out;
        EXPECT_EQ(u.out, "");
        EXPECT_NE(u.err.find("--update does not take an output archive"), std::string::npos) << u.err;
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    }
    // -o naming a folder: the output archive goes in it under the input's name.
    fs::create_directories(dir / "folder.zip");
    const RunResult into = oldfmt({"convert", "--release", "5.45", dir / "big.tar", "-o", dir / "folder.zip"});
    EXPECT_EQ(into.status, 1) << into.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "folder.zip/big.tar"));
}

// Rewrites the size field of the tar header at `at` (and its checksum), as a
// header that lies about its entry's data.
constexpr const char* kLieInTar = R"PY(
import sys
path, at, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
d = bytearray(open(path, "rb").read())
h = d[at:at + 512]
if size < 0:
    h[148] ^= 1  # a bad checksum: a damaged header
else:
    h[124:136] = b"%011o\0" % size
    h[148:156] = b" " * 8
    h[148:156] = b"%06o\0 " % sum(h)
d[at:at + 512] = h
open(path, "wb").write(d)
)PY";

// An input archive cut short, damaged or with headers that lie fails as a
// whole, wherever the damage is (in an entry refused for its size, in one
// kept or converted, in a header): one line for the archive says why, no
// entry claims to be written, the old output stays whole and no temporary is
// left; `check` says the same in one line, with no nameless entries.
TEST(OldfmtArchive, ACutOrDamagedArchiveFailsAsAWhole) {
    SKIP_WITHOUT_ARCHIVES();
    TempDir dir;
    const sample::SampleFile good = write_data_sample(dir);
    const std::string data = hex(read_bytes(dir / good.name));
    std::vector<std::string> inputs;
    // Cut halfway: inside the large middle entry in every form.
    for (const auto& [middle, entry] : {std::pair<std::string, json>{"refused", {{"name", "big.bin"}, {"random", OLDFMT_MAX_FILE_SIZE + 1}}},
                                        std::pair<std::string, json>{"kept", {{"name", "kept.bin"}, {"random", 300000}}}}) {
        const json entries = json::array({{{"name", "a.dat"}, {"data", data}}, entry, {{"name", "z.dat"}, {"data", data}}});
        const std::string tar = dir / (middle + ".tar");
        make_archive(tar, "tar", entries);
        make_archive(dir / (middle + ".zip"), "zip", entries);
        ASSERT_EQ(run_program("bsdtar", {"-c", "-z", "-f", dir / (middle + ".tar.gz"), "@" + tar}).status, 0);
        ASSERT_EQ(run_program("bsdtar", {"-c", "--zstd", "-f", dir / (middle + ".tar.zst"), "@" + tar}).status, 0);
        for (const std::string suffix : {".tar", ".tar.gz", ".tar.zst", ".zip"}) {
            Bytes bytes = read_bytes(dir / (middle + suffix));
            bytes.resize(bytes.size() / 2);
            inputs.push_back(dir / ("cut-" + middle + suffix));
            write_bytes(inputs.back(), bytes);
        }
    }
    // Headers that lie: a size past the archive's end, a size that runs into
    // the next header (the entry after is read from the middle of data), a
    // header whose checksum is wrong (libarchive resyncs).
    const json three = json::array({{{"name", "a.dat"}, {"data", data}},
                                    {{"name", "b.bin"}, {"random", 500}},
                                    {{"name", "c.bin"}, {"random", 500}},
                                    {{"name", "z.dat"}, {"data", data}}});
    for (const auto& [name, size] : {std::pair<std::string, int>{"lie-long", 100000}, {"lie-into-next", 700}, {"bad-sum", -1}}) {
        inputs.push_back(dir / (name + ".tar"));
        ASSERT_NO_FATAL_FAILURE(make_archive(inputs.back(), "tar", three));
        // The second entry's header: after the first's pax header, header and data.
        const RunResult find = run_program(
            "python3", {"-c", "import sys,tarfile;print([m.offset for m in tarfile.open(sys.argv[1])][1])", inputs.back()});
        ASSERT_EQ(find.status, 0) << find.err;
        ASSERT_EQ(run_program("python3", {"-c", kLieInTar, inputs.back(), find.out, std::to_string(size)}).status, 0);
    }
    const fs::path out = dir / "out.zip";
    for (const std::string& input : inputs) {
        SCOPED_TRACE(input);
        write_bytes(out, {'o', 'l', 'd'});
        for (const bool keep : {false, true}) {
            std::vector<std::string> args = {"convert", "--release", "5.45", "--json", input, "-o", out};
            if (keep) args.insert(args.begin() + 1, "--keep-others");
            const RunResult r = oldfmt(args);
            EXPECT_EQ(r.status, 1) << r.err;
            EXPECT_EQ(read_bytes(out), (Bytes{'o', 'l', 'd'}));
            const auto lines = json_lines(r.out);
            std::size_t archive_lines = 0;
            for (const json& o : lines) {
                if (!o.contains("path")) continue;
                const std::string path = o["path"];
                EXPECT_NE(path.back(), '!') << r.out;  // no nameless entry
                EXPECT_EQ(o["outcome"], "failed") << o.dump();
                EXPECT_TRUE(o["output"].is_null()) << o.dump();
                EXPECT_NE(o.value("kept_unchanged", false), true) << o.dump();
                if (path == input) {
                    ++archive_lines;
                    EXPECT_FALSE(o["error"].get<std::string>().empty());
                }
            }
            EXPECT_EQ(archive_lines, 1u) << r.out;
        }
        const RunResult c = oldfmt({"check", "--release", "5.45", "--json", input});
        EXPECT_NE(c.status, 0);
        std::size_t archive_lines = 0;
        for (const json& o : json_lines(c.out)) {
            const std::string path = o["path"];
            EXPECT_NE(path.back(), '!') << c.out;
            archive_lines += path == input;
        }
        EXPECT_EQ(archive_lines, 1u) << c.out;
    }
    for (const auto& entry : fs::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".oldfmt-tmp."), std::string::npos) << entry.path();
}

// An empty tar is an empty archive, as an empty zip is; an archive on
// standard input is named as one; entries kept unchanged by --keep-others
// count as copied, not failed, so a run with nothing else failed exits 0.
// Peak memory does not grow with the number of entries: an entry's line is
// not held in memory until the output archive is durable, nor a .zip's
// central records. Measured by GNU time around the real binary (a child's
// peak starts at its parent's, so a larger parent would hide megabytes); a
// sanitizer's quarantine grows with every allocation, so there it is not
// measured.
TEST(OldfmtArchive, MemoryDoesNotGrowWithTheNumberOfEntries) {
    SKIP_WITHOUT_ARCHIVES();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator holds what is freed";
#endif
    TempDir dir;
    const sample::SampleFile good = write_data_sample(dir);
    const auto peak_kib = [&](int entries, bool json_lines, const std::string& form) {
        const std::string tar = dir / ("many-" + std::to_string(entries) + ".tar");
        if (!fs::exists(tar)) {
            const RunResult made = run_program(
                "python3", {"-c",
                            "import io,sys,tarfile\n"
                            "data=open(sys.argv[1],'rb').read()\n"
                            "with tarfile.open(sys.argv[2],'w') as t:\n"
                            "    for i in range(int(sys.argv[3])):\n"
                            "        m=tarfile.TarInfo('%05d.dat'%i); m.size=len(data); t.addfile(m,io.BytesIO(data))\n",
                            dir / good.name, tar, std::to_string(entries)});
            EXPECT_EQ(made.status, 0) << made.err;
        }
        const std::string out = dir / ("out." + form);
        fs::remove(out);
        std::vector<std::string> args = {"-f", "%M", "-o", dir / "peak", tool_path("oldfmt"), "convert", "--release", "5.45",
                                         tar, "-o", out};
        if (json_lines) args.push_back("--json");
        const RunResult run = run_program("time", args);
        EXPECT_EQ(run.status, 0) << run.err;
        std::istringstream said(run.out);
        std::string summary;
        for (std::string line; std::getline(said, line);) summary = line;
        const Bytes peak = read_bytes(dir / "peak");
        const long kib = std::atol(std::string(peak.begin(), peak.end()).c_str());
        if (json_lines)
            EXPECT_EQ(json::parse(summary).value("converted", -1), entries) << summary;
        else
            EXPECT_EQ(summary, std::to_string(entries) + " converted, 0 copied, 0 skipped, 0 failed");
        const RunResult listed = run_program("bsdtar", {"-t", "-f", out});
        EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), entries);
        return kib;
    };
    std::map<std::string, long> largest;
    for (const std::string form : {"tar", "zip"})
        for (const bool json_lines : {false, true}) {
            SCOPED_TRACE(form + (json_lines ? " json" : " text"));
            const long small = peak_kib(500, json_lines, form), large = peak_kib(20000, json_lines, form);
            // Held per entry, 20,000 entries would be many times 500's; the
            // target itself (1.2 times, 50,000 entries) is measured by make bench.
            EXPECT_LE(large, small * 2) << small << " KiB for 500 entries, " << large << " KiB for 20,000";
            largest[form] = std::max(largest[form], large);
        }
    // A .zip's central records, about 100 bytes an entry, are no more held
    // to the end than a tar's entries are: 2 MB here, a fifth more.
    EXPECT_LE(largest["zip"] * 10, largest["tar"] * 11) << largest["zip"] << " KiB for a .zip, " << largest["tar"] << " for a tar";
}

// Files into an output archive: their lines wait for the commit on disk,
// so the run holds no more per file than the plan of a dry run to a folder.
TEST(OldfmtArchive, MemoryOfFilesIntoAnArchiveIsThePlansOnly) {
    SKIP_WITHOUT_ARCHIVES();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a sanitizer's allocator holds what is freed";
#endif
    TempDir dir;
    const sample::SampleFile good = write_data_sample(dir);
    const Bytes data = read_bytes(dir / good.name);
    fs::create_directories(dir / "in");
    for (int i = 0; i < 20000; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "/%05d.dat", i);
        write_bytes(dir / "in" + name, data);
    }
    const auto peak_kib = [&](const std::vector<std::string>& convert) {
        std::vector<std::string> args = {"-c",
                                         "import resource,subprocess,sys\n"
                                         "r=subprocess.run(sys.argv[1:],stdout=subprocess.DEVNULL)\n"
                                         "print(r.returncode,resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n",
                                         tool_path("oldfmt"), "convert", "--release", "5.45", "-j", "1", "-r", dir / "in"};
        args.insert(args.end(), convert.begin(), convert.end());
        const RunResult run = run_program("python3", args);
        std::istringstream said(run.out);
        int status = -1;
        long kib = 0;
        said >> status >> kib;
        EXPECT_EQ(status, 0) << run.out << run.err;
        return kib;
    };
    const long plan = peak_kib({"--dry-run", "-o", dir / "folder"});
    const long archive = peak_kib({"-o", dir / "out.tar"});
    EXPECT_LE(archive, plan * 2) << archive << " KiB into an archive, " << plan << " KiB for the plan alone";
    const RunResult listed = run_program("bsdtar", {"-t", "-f", dir / "out.tar"});
    EXPECT_EQ(std::count(listed.out.begin(), listed.out.end(), '\n'), 20000);
}

// A .zip of more than 65,535 entries (a count only a zip64 end record
// holds), read back entry for entry by zipfile (its CRCs too), bsdtar and
// unzip: converted entries, a kept one that does not deflate and one that
// does, a name past ASCII, each with its mode and time. A second run writes
// the same bytes.
constexpr const char* kCheckZip = R"PY(
import os, subprocess, sys, time, zipfile
out, extracted, n = sys.argv[1], sys.argv[2], int(sys.argv[3])
converted, random = open(sys.argv[4], "rb").read(), open(sys.argv[5], "rb").read()
expected = {"%05d.dat" % i: (converted, 1600000000 + i % 7) for i in range(n)}
expected["kept/random.bin"] = (random, 1600000001)
expected["kept/zeros.bin"] = (bytes(100000), 1600000002)
expected["\u00fcn\u00ef/\u540d\u524d.dat"] = (converted, 1600000003)
def dos(t):
    t = time.localtime(t)
    return t[:5] + (t[5] // 2 * 2,)
with zipfile.ZipFile(out) as z:
    assert z.testzip() is None
    infos = z.infolist()
    assert [i.filename for i in infos] == list(expected), [i.filename for i in infos][-4:]
    for i in infos:
        data, mtime = expected[i.filename]
        assert z.read(i) == data, i.filename
        assert i.external_attr >> 16 == 0o100640, (i.filename, oct(i.external_attr >> 16))
        assert i.date_time == dos(mtime), (i.filename, i.date_time)
    assert z.getinfo("kept/random.bin").compress_type == zipfile.ZIP_STORED
    assert z.getinfo("kept/zeros.bin").compress_type == zipfile.ZIP_DEFLATED
with open(out, "rb") as f:
    assert zipfile._EndRecData(f)[zipfile._ECD_ENTRIES_TOTAL] == len(expected)
env = dict(os.environ, LC_ALL="C.UTF-8")
subprocess.run(["bsdtar", "-x", "-p", "-f", out, "-C", extracted], check=True, env=env)
found = sum(len(files) for _, _, files in os.walk(extracted))
assert found == len(expected), found
for name, (data, mtime) in expected.items():
    path = os.path.join(extracted, name)
    assert open(path, "rb").read() == data, name
    st = os.stat(path)
    assert (st.st_mode & 0o7777, st.st_mtime) == (0o640, mtime), (name, oct(st.st_mode), st.st_mtime)
subprocess.run(["unzip", "-t", "-qq", out], check=True, env=env)
print("ok")
)PY";

TEST(OldfmtArchive, AZipOfManyEntriesReadsBackInEveryReader) {
    SKIP_WITHOUT_ARCHIVES();
    TempDir dir;
    const sample::SampleFile good = write_data_sample(dir);
    write_bytes(dir / "converted", *tool_output(good.tool->tool_name, dir / good.name, dir / "tool.out"));
    const int many = 65540;
    const RunResult made = run_program(
        "python3", {"-c",
                    "import io,os,sys,tarfile\n"
                    "data=open(sys.argv[1],'rb').read()\n"
                    "random=os.urandom(100000); open(sys.argv[4],'wb').write(random)\n"
                    "def add(t,name,data,mtime):\n"
                    "    m=tarfile.TarInfo(name); m.size=len(data); m.mode=0o640; m.mtime=mtime; t.addfile(m,io.BytesIO(data))\n"
                    "with tarfile.open(sys.argv[2],'w',format=tarfile.PAX_FORMAT) as t:\n"
                    "    for i in range(int(sys.argv[3])): add(t,'%05d.dat'%i,data,1600000000+i%7)\n"
                    "    add(t,'kept/random.bin',random,1600000001)\n"
                    "    add(t,'kept/zeros.bin',bytes(100000),1600000002)\n"
                    "    add(t,'\\u00fcn\\u00ef/\\u540d\\u524d.dat',data,1600000003)\n",
                    dir / good.name, dir / "in.tar", std::to_string(many), dir / "random"});
    ASSERT_EQ(made.status, 0) << made.err;
    const std::string out = dir / "out.zip";
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    const int runs = 1;  // a run takes a minute there
#else
    const int runs = 2;
#endif
    std::optional<Bytes> first;
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(run);
        const RunResult r = oldfmt({"convert", "--release", "5.45", "--keep-others", dir / "in.tar", "-o", out});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("65541 converted, 2 copied, 0 skipped, 0 failed\n"), std::string::npos)
            << r.out.substr(r.out.size() > 200 ? r.out.size() - 200 : 0);
        const Bytes written = read_bytes(out);
        if (first) {
            EXPECT_TRUE(written == *first);
            continue;
        }
        first = written;
        fs::remove_all(dir / "x");
        fs::create_directories(dir / "x");
        const RunResult checked = run_program(
            "python3", {"-c", kCheckZip, out, dir / "x", std::to_string(many), dir / "converted", dir / "random"});
        EXPECT_EQ(checked.status, 0) << checked.out << checked.err;
        EXPECT_EQ(checked.out, "ok\n");
    }
}

TEST(OldfmtArchive, EmptyArchivesStandardInputAndKeptEntries) {
    SKIP_WITHOUT_ARCHIVES();
    TempDir dir;
    ASSERT_EQ(run_program("bsdtar", {"-c", "-f", dir / "e.tar", "-T", "/dev/null"}).status, 0);  // 1,024 zeros
    make_archive(dir / "p.tar", "tar", json::array());                                            // 10,240
    ASSERT_EQ(run_program("python3", {"-c", "import sys, zipfile; zipfile.ZipFile(sys.argv[1], 'w').close()", dir / "e.zip"})
                  .status,
              0);
    for (const std::string name : {"e.tar", "p.tar", "e.zip"}) {
        SCOPED_TRACE(name);
        const RunResult info = oldfmt({"info", "--json", dir / name});
        EXPECT_EQ(info.status, 0) << info.out;
        EXPECT_EQ(info.out, "");
        const std::string out = dir / ("out-" + name);
        const RunResult r = oldfmt({"convert", "--release", "5.45", "--json", dir / name, "-o", out});
        EXPECT_EQ(r.status, 0) << r.out;
        const auto lines = json_lines(r.out);
        ASSERT_EQ(lines.size(), 1u) << r.out;
        EXPECT_EQ(lines[0]["files"], 0);
        const RunResult listed = run_program("bsdtar", {"-t", "-f", out});
        EXPECT_EQ(listed.status, 0) << listed.err;
        EXPECT_EQ(listed.out, "");
    }

    make_archive(dir / "k.zip", "zip", json::array({{{"name", "notes.txt"}, {"data", "68690a"}}}));
    ASSERT_EQ(run_program("bsdtar", {"-c", "-z", "-f", dir / "k.tar.gz", "@" + dir / "k.zip"}).status, 0);
    const std::string tool = tool_path("oldfmt");
    const std::string reason = "standard input holds an archive, which is read from a file only: give the archive's path";
    for (const std::string name : {"k.zip", "k.tar.gz", "e.tar"}) {
        for (const std::vector<std::string>& command : {std::vector<std::string>{"info"}, {"check", "--release", "5.45"},
                                                       {"convert", "--release", "5.45", "-o", "-"}}) {
            SCOPED_TRACE(name + " " + command[0]);
            std::string script = "exec \"$0\"";
            for (const std::string& a : command) script += " '" + a + "'";
            const RunResult r = run_program("sh", {"-c", script + " --json - < \"$1\"", tool, dir / name});
            EXPECT_EQ(r.status, 1) << r.err;
            const std::string& report = command[0] == "convert" ? r.err : r.out;  // standard output takes the data
            const auto results = by_path(json_lines(report));
            ASSERT_EQ(results.count("-"), 1u) << report;
            EXPECT_EQ(results.at("-")["error"], reason);
        }
    }

    const RunResult kept = oldfmt({"convert", "--release", "5.45", "--json", "--keep-others", dir / "k.zip", "-o", dir / "ko.zip"});
    EXPECT_EQ(kept.status, 0) << kept.out;
    const auto lines = json_lines(kept.out);
    ASSERT_EQ(lines.size(), 2u) << kept.out;
    EXPECT_EQ(lines[0]["kept_unchanged"], true);
    EXPECT_EQ(lines[0]["outcome"], "copied");
    EXPECT_EQ(lines[1]["copied"], 1);
    EXPECT_EQ(lines[1]["failed"], 0);
    EXPECT_EQ(run_program("bsdtar", {"-t", "-f", dir / "ko.zip"}).out, "notes.txt\n");
    const RunResult text = oldfmt({"convert", "--release", "5.45", "--keep-others", dir / "k.zip", "-o", dir / "ko.zip"});
    EXPECT_EQ(text.status, 0);
    EXPECT_NE(text.out.find("k.zip!notes.txt: kept unchanged in the output archive (unreadable): "), std::string::npos)
        << text.out;
    EXPECT_NE(text.out.find("0 converted, 1 copied, 0 skipped, 0 failed\n"), std::string::npos) << text.out;
}

// --include/--exclude choose entries as they choose files below a folder
// (a folder left out leaves out everything below it), and times are kept:
// each entry's own, and the input archive's on the output archive, unless
// --no-keep-time. --update and standard output do not take an archive.
TEST(OldfmtArchive, FiltersAndTimesApplyToEntries) {
    SKIP_WITHOUT_ARCHIVES();
    TempDir dir;
    const sample::SampleFile good = write_data_sample(dir);
    const std::string data = hex(read_bytes(dir / good.name));
    const std::string in = dir / "in.tar";
    make_archive(in, "tar",
                 json::array({{{"name", "keep/a.bin"}, {"data", data}, {"mtime", 1600000000}},
                              {{"name", "skip/b.bin"}, {"data", data}, {"mtime", 1600000000}},
                              {{"name", "skip/deeper/c.bin"}, {"data", data}, {"mtime", 1600000000}},
                              {{"name", "d.bin"}, {"data", data}, {"mtime", 1600000000}}}));
    const timespec archive_time[2] = {{0, UTIME_OMIT}, {1500000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, in.c_str(), archive_time, 0), 0);

    const auto paths_of = [](const std::vector<json>& lines) {
        std::vector<std::string> out;
        for (const json& o : lines)
            if (o.contains("path")) out.push_back(o["path"]);
        return out;
    };
    const RunResult info = oldfmt({"info", "--json", "--exclude", "d.bin", in});
    EXPECT_EQ(paths_of(json_lines(info.out)),
              (std::vector<std::string>{in + "!keep/a.bin", in + "!skip/b.bin", in + "!skip/deeper/c.bin"}));

    const std::string out = dir / "out.tar";
    const RunResult kept = oldfmt({"convert", "--release", "5.45", "--json", "--exclude", "skip/", in, "-o", out});
    EXPECT_EQ(kept.status, 0) << kept.err;
    EXPECT_EQ(paths_of(json_lines(kept.out)), (std::vector<std::string>{in + "!keep/a.bin", in + "!d.bin"}));
    struct stat st;
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    extract(out, dir / "x");
    EXPECT_FALSE(fs::exists(dir / "x/skip"));
    ASSERT_EQ(::stat((dir / "x/keep/a.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);

    const std::string fresh = dir / "fresh.tar";
    const RunResult now = oldfmt({"convert", "--release", "5.45", "--no-keep-time", in, "-o", fresh});
    EXPECT_EQ(now.status, 0) << now.err;
    ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
    EXPECT_GT(st.st_mtim.tv_sec, 1600000000);
    extract(fresh, dir / "y");
    ASSERT_EQ(::stat((dir / "y/d.bin").c_str(), &st), 0);
    EXPECT_GT(st.st_mtim.tv_sec, 1600000000);

    for (const auto& args : std::vector<std::vector<std::string>>{
             {"convert", "--release", "5.45", "--update", in, "-o", dir / "u.tar"},
             {"convert", "--release", "5.45", "--stdout", in}}) {
        const RunResult u = oldfmt(args);
        EXPECT_EQ(u.status, 2) << args[3] << u.err;
        EXPECT_EQ(u.out, "");
    }
}

// Makes an archive whose entries carry owners, set-ID bits and times to the
// nanosecond: {"name", "data" (hex), "mode", "uid", "gid", "uname", "gname",
// "mtime" ("SECONDS[.FRACTION]", a pax header's text)}. A zip holds the
// owners' numbers (its "ux" field) and the time to the second (its "UT").
constexpr const char* kMakeOwnedArchive = R"PY(
import io, json, struct, sys, tarfile, zipfile
out, form, entries = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
if form == "zip":
    with zipfile.ZipFile(out, "w") as z:
        for e in entries:
            seconds = int(e["mtime"].split(".")[0])
            info = zipfile.ZipInfo(e["name"], date_time=(2021, 3, 4, 5, 6, 8))
            info.external_attr = (0o100000 | e["mode"]) << 16
            info.extra = (struct.pack("<HHBI", 0x5455, 5, 1, seconds) +
                          struct.pack("<HHBBIBI", 0x7875, 11, 1, 4, e["uid"], 4, e["gid"]))
            z.writestr(info, bytes.fromhex(e["data"]))
else:
    with tarfile.open(out, "w", format=tarfile.PAX_FORMAT) as t:
        for e in entries:
            data = bytes.fromhex(e["data"])
            info = tarfile.TarInfo(e["name"])
            info.size, info.mode, info.uid, info.gid = len(data), e["mode"], e["uid"], e["gid"]
            info.uname, info.gname = e["uname"], e["gname"]
            info.mtime = int(e["mtime"].split(".")[0])
            info.pax_headers = {"mtime": e["mtime"]}
            t.addfile(info, io.BytesIO(data))
)PY";

// The entries of an archive as Python reads them, one JSON object a line:
// name, mode, uid, gid, uname, gname (tar only) and mtime_ns (from a tar's
// pax header or its header; a zip's "UT" and "ux" fields).
constexpr const char* kReadOwnedArchive = R"PY(
import decimal, io, json, struct, subprocess, sys, tarfile, zipfile
path = sys.argv[1]
if path.endswith(".zip"):
    raw = open(path, "rb").read()
    with zipfile.ZipFile(path) as z:
        for info in z.infolist():
            at = info.header_offset
            name_length, extra_length = struct.unpack_from("<HH", raw, at + 26)
            extra = raw[at + 30 + name_length:at + 30 + name_length + extra_length]
            o = {"name": info.filename, "mode": info.external_attr >> 16 & 0o7777}
            i = 0
            while i + 4 <= len(extra):
                tag, size = struct.unpack_from("<HH", extra, i)
                field = extra[i + 4:i + 4 + size]
                if tag == 0x5455 and field[0] & 1:
                    o["mtime_ns"] = struct.unpack_from("<I", field, 1)[0] * 10**9
                if tag == 0x7875:
                    uid_size = field[1]
                    o["uid"] = int.from_bytes(field[2:2 + uid_size], "little")
                    o["gid"] = int.from_bytes(field[3 + uid_size:3 + uid_size + field[2 + uid_size]], "little")
                i += 4 + size
            print(json.dumps(o))
else:
    if path.endswith(".zst"):
        t = tarfile.open(fileobj=io.BytesIO(subprocess.run(["zstd", "-dc", path], check=True, capture_output=True).stdout))
    else:
        t = tarfile.open(path, "r:*")
    for m in t.getmembers():
        mtime = decimal.Decimal(m.pax_headers.get("mtime", str(int(m.mtime))))
        print(json.dumps({"name": m.name, "mode": m.mode, "uid": m.uid, "gid": m.gid, "uname": m.uname,
                          "gname": m.gname, "mtime_ns": int(mtime * 10**9)}))
)PY";

// Entries keep their owners (numbers and names) and their times to the
// nanosecond in a tar (to the second in a zip, which holds no more), and lose
// their set-user-ID, set-group-ID and sticky bits, which each result names;
// the output archive keeps the input's time to the nanosecond. Every form;
// the outputs read back by Python, and converted again with nothing more to
// drop.
TEST(OldfmtArchive, EntriesKeepOwnersAndTimesAndLoseTheirSetIdBits) {
    SKIP_WITHOUT_ARCHIVES();
    TempDir dir;
    const sample::SampleFile good = write_data_sample(dir);
    const std::string data = hex(read_bytes(dir / good.name));
    const json entries = json::array({
        {{"name", "good.bin"}, {"data", data}, {"mode", 04755}, {"uid", 1234}, {"gid", 5678},
         {"uname", "alice"}, {"gname", "staff"}, {"mtime", "1600000000.123456789"}},
        // No data file (kept with --keep-others); owners past the tar
        // header's digits and a name that is not ASCII, in the pax header.
        {{"name", "notes.txt"}, {"data", "6869"}, {"mode", 03750}, {"uid", 3000000}, {"gid", 70000},
         {"uname", "j\xc3\xb6rg"}, {"gname", "wheel"}, {"mtime", "1600000001.5"}},
        {{"name", "plain.bin"}, {"data", data}, {"mode", 0640}, {"uid", 0}, {"gid", 0},
         {"uname", "root"}, {"gname", "root"}, {"mtime", "1600000002"}},
    });
    const std::map<std::string, std::string> dropped = {{"good.bin", "4000"}, {"notes.txt", "3000"}};
    const std::map<std::string, std::string> text_said = {
        {"good.bin", ", set-user-ID bit dropped"},
        {"notes.txt", ", set-group-ID and sticky bits dropped"}};
    const timespec archive_time[2] = {{0, UTIME_OMIT}, {1500000000, 987654321}};
    for (const std::string form : {"tar", "zip"}) {
        const std::string in = dir / ("in." + form);
        const RunResult made = run_program("python3", {"-c", kMakeOwnedArchive, in, form, entries.dump()});
        ASSERT_EQ(made.status, 0) << made.err;
        ASSERT_EQ(::utimensat(AT_FDCWD, in.c_str(), archive_time, 0), 0);
        for (const std::string suffix : {".tar", ".tar.gz", ".tar.zst", ".zip"}) {
            SCOPED_TRACE(form + " -> " + suffix);
            const bool tar_in = form == "tar", tar_out = suffix != ".zip";
            const std::string out = dir / (form + "-out" + suffix);
            const RunResult r = oldfmt({"convert", "--release", "5.45", "--json", "--keep-others", in, "-o", out});
            EXPECT_LE(r.status, 1) << r.err << r.out;  // notes.txt, kept, is no data file
            const auto results = by_path(json_lines(r.out));
            for (const json& e : entries) {
                const std::string name = e["name"];
                SCOPED_TRACE(name);
                ASSERT_EQ(results.count(in + "!" + name), 1u) << r.out;
                const json& o = results.at(in + "!" + name);
                EXPECT_EQ(o["output"], out + "!" + name);
                if (dropped.count(name)) {
                    EXPECT_EQ(o.value("mode_bits_dropped", ""), dropped.at(name));
                } else {
                    EXPECT_FALSE(o.contains("mode_bits_dropped"));
                }
            }
            const RunResult read = run_program("python3", {"-c", kReadOwnedArchive, out});
            ASSERT_EQ(read.status, 0) << read.err;
            const auto got = json_lines(read.out);
            ASSERT_EQ(got.size(), entries.size()) << read.out;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                const json& e = entries[i];
                const json& o = got[i];
                SCOPED_TRACE(e["name"].get<std::string>());
                EXPECT_EQ(o["name"], e["name"]);
                EXPECT_EQ(o["mode"], e["mode"].get<int>() & 0777);
                EXPECT_EQ(o["uid"], e["uid"]);
                EXPECT_EQ(o["gid"], e["gid"]);
                if (tar_out) {
                    // A zip holds no owners' names.
                    EXPECT_EQ(o["uname"], tar_in ? e["uname"] : json(""));
                    EXPECT_EQ(o["gname"], tar_in ? e["gname"] : json(""));
                }
                const std::string mtime = e["mtime"];
                const std::size_t dot = mtime.find('.');
                const std::int64_t seconds = std::stoll(mtime.substr(0, dot));
                std::string fraction = dot == std::string::npos ? "" : mtime.substr(dot + 1);
                fraction.resize(9, '0');
                const std::int64_t ns = tar_in && tar_out ? std::stoll(fraction) : 0;
                EXPECT_EQ(o["mtime_ns"], seconds * 1000000000 + ns);
            }
            struct stat st;
            ASSERT_EQ(::stat(out.c_str(), &st), 0);
            EXPECT_EQ(st.st_mtim.tv_sec, archive_time[1].tv_sec);
            EXPECT_EQ(st.st_mtim.tv_nsec, archive_time[1].tv_nsec);
            // bsdtar, extracting as a user would, makes no set-ID file.
            const std::string x = dir / ("x-" + form + suffix);
            extract(out, x);
            ASSERT_EQ(::stat((x + "/good.bin").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0755u);
        }
        // The text report says the same; a second run over the output has
        // nothing left to drop and keeps the rest.
        const std::string out = dir / (form + "-out.tar");
        const RunResult text = oldfmt({"convert", "--release", "5.45", "--keep-others", in, "-o", dir / "text.tar"});
        EXPECT_LE(text.status, 1) << text.err;
        std::istringstream lines(text.out);
        std::map<std::string, std::string> said;
        for (std::string line; std::getline(lines, line);)
            for (const json& e : entries)
                if (line.rfind(in + "!" + e["name"].get<std::string>() + ":", 0) == 0) said[e["name"]] = line;
        ASSERT_EQ(said.size(), entries.size()) << text.out;
        for (const auto& [name, line] : said) {
            const std::string tail = text_said.count(name) ? text_said.at(name) : "";
            EXPECT_TRUE(line.size() >= tail.size() && line.compare(line.size() - tail.size(), tail.size(), tail) == 0 &&
                        line.find("dropped") == (tail.empty() ? std::string::npos : line.size() - 7))
                << line;
        }
        const std::string again = dir / (form + "-again.tar");
        const RunResult second = oldfmt({"convert", "--release", "5.45", "--json", "--keep-others", out, "-o", again});
        EXPECT_LE(second.status, 1) << second.err;
        for (const json& o : json_lines(second.out)) EXPECT_FALSE(o.contains("mode_bits_dropped")) << o.dump();
        EXPECT_EQ(run_program("python3", {"-c", kReadOwnedArchive, again}).out,
                  run_program("python3", {"-c", kReadOwnedArchive, out}).out);
    }
}

#ifndef OLDFMT_ARCHIVES_BUILT
// A build without archive support still tells an archive from a data file,
// and says it does not read it.
TEST(OldfmtArchive, ABuildWithoutArchivesSaysSo) {
    TempDir dir;
    Bytes zip = {'P', 'K', 5, 6};  // an empty .zip: its end record alone
    zip.resize(22);
    write_bytes(dir / "a.zip", zip);
    const RunResult convert = oldfmt({"convert", "--release", "5.45", dir / "a.zip", "-o", dir / "out.zip"});
    EXPECT_EQ(convert.status, 2);
    EXPECT_NE(convert.err.find("archives are not supported in this build"), std::string::npos) << convert.err;
    EXPECT_FALSE(fs::exists(dir / "out.zip"));
    const RunResult info = oldfmt({"info", "--json", dir / "a.zip"});
    EXPECT_EQ(info.status, 1);
    const auto lines = json_lines(info.out);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["error"], "archives are not supported in this build");
}
#endif


// Files and folders into one output archive, every form: bsdtar extracts
// exactly the tree `convert -r -o DIR` writes, byte for byte (the tools'
// bytes), each entry with its input's mode and time; the archive lying in
// the folder converted is never taken as an input, and a second run
// replaces it whole.
TEST(OldfmtArchive, FilesAndFoldersIntoEveryForm) {
    SKIP_WITHOUT_ARCHIVES();
    TempDir dir;
    const std::string in = dir / "in";
    fs::create_directories(in + "/sub");
    std::map<std::string, std::string> tool_of;  // relative path -> tool
    for (auto& s : sample::make_samples()) {
        const std::string entry = s.name.rfind("keyss", 0) == 0 ? "sub/" + s.name : s.name;
        ASSERT_TRUE(sample::write_sample(fs::path(in / fs::path(entry)).parent_path().string(), s));
        tool_of[entry] = s.tool->tool_name;
    }
    write_bytes(in + "/notes.txt", {'h', 'i', '\n'});
    fs::permissions(in + "/keyframe_v13.bin", fs::perms(0640));
    const struct timespec times[2] = {{1500000000, 250000000}, {1500000000, 250000000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (in + "/keyframe_v13.bin").c_str(), times, 0), 0);
    const RunResult plain = oldfmt({"convert", "--release", "5.45", "-r", "-o", dir / "plain", in});
    ASSERT_EQ(plain.status, 1) << plain.err;  // notes.txt
    // The tree as found below a folder: relative path -> bytes.
    const auto tree = [](const std::string& root) {
        std::map<std::string, Bytes> files;
        for (const auto& e : fs::recursive_directory_iterator(root))
            if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = read_bytes(e.path().string());
        return files;
    };
    // What -o DIR writes, each file the bytes its kind's tool writes.
    const std::map<std::string, Bytes> expected = tree(dir / "plain");
    ASSERT_GE(expected.size(), 15u);
    for (const auto& [entry, bytes] : expected) {
        ASSERT_EQ(tool_of.count(entry), 1u) << entry;
        const std::optional<Bytes> tool = tool_output(tool_of[entry], in + "/" + entry, dir / "tool.out");
        EXPECT_TRUE(tool && *tool == bytes) << entry;
    }

    for (const std::string suffix : {".zip", ".tar", ".tar.gz", ".tgz", ".tar.zst", ".tzst", ".tar.xz", ".tar.bz2"}) {
        SCOPED_TRACE(suffix);
        const std::string out = in + "/out" + suffix;  // inside the folder converted
        for (int run = 0; run < 3; ++run) {
            if (run == 2) write_bytes(out + ".oldfmt-tmp.Ab12Cd", {'P', 'K', 3, 4});  // a killed run's
            const RunResult r = oldfmt({"convert", "--release", "5.45", "--json", "-r", in, "-o", out});
            EXPECT_EQ(r.status, 1) << r.err;
            const auto results = by_path(json_lines(r.out));
            EXPECT_EQ(results.count(out), 0u);
            EXPECT_EQ(results.count(out + ".oldfmt-tmp.Ab12Cd"), 0u);
            for (const auto& [entry, bytes] : expected) {
                ASSERT_EQ(results.count(in + "/" + entry), 1u) << entry;
                EXPECT_EQ(results.at(in + "/" + entry)["output"], out + "!" + entry);
            }
            EXPECT_EQ(results.at(in + "/notes.txt")["output"], nullptr);
            const std::string x = dir / ("x" + suffix + std::to_string(run));
            extract(out, x);
            const std::map<std::string, Bytes> extracted = tree(x);
            EXPECT_EQ(extracted.size(), expected.size());
            for (const auto& [entry, bytes] : expected)
                EXPECT_TRUE(extracted.count(entry) == 1 && extracted.at(entry) == bytes) << entry;
            struct stat st;
            ASSERT_EQ(::stat((x + "/keyframe_v13.bin").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, 0640u);
            EXPECT_EQ(st.st_mtime, 1500000000);
        }
        fs::remove(out + ".oldfmt-tmp.Ab12Cd");
        // Python's tarfile reads every tar form but zstd.
        if (suffix != ".zip" && suffix.find("zst") == std::string::npos) {
            const RunResult t = run_program(
                "python3", {"-c",
                            "import sys, tarfile\n"
                            "m = tarfile.open(sys.argv[1]).getmember('keyframe_v13.bin')\n"
                            "print(oct(m.mode), m.mtime, m.isfile())",
                            out});
            EXPECT_EQ(t.out, "0o640 1500000000.25 True\n") << t.err;
        }
        fs::remove(out);
    }
    // A dry run writes nothing, and says where each entry would go.
    const RunResult dry = oldfmt({"convert", "--release", "5.45", "--json", "--dry-run", "-r", in, "-o", dir / "dry.zip"});
    EXPECT_EQ(dry.status, 1) << dry.err;
    EXPECT_FALSE(fs::exists(dir / "dry.zip"));
    EXPECT_EQ(by_path(json_lines(dry.out)).at(in + "/keyframe_v13.bin")["output"],
              dir / "dry.zip" + std::string("!keyframe_v13.bin"));
    // Two files with one entry name stop the run before anything is written.
    fs::create_directories(dir / "other");
    fs::copy_file(in + "/keyframe_v13.bin", dir / "other/keyframe_v13.bin");
    const RunResult both = oldfmt({"convert", "--release", "5.45", in + "/keyframe_v13.bin",
                                   dir / "other/./keyframe_v13.bin", "-o", dir / "both.tar"});
    EXPECT_EQ(both.status, 2);
    EXPECT_NE(both.err.find("would both be written to " + dir / "both.tar" + "!keyframe_v13.bin"), std::string::npos)
        << both.err;
    EXPECT_FALSE(fs::exists(dir / "both.tar"));
}

// Files whose names the entry rule refuses fail on their own, with the
// rule's reason, and stay out of the archive; the rest go in.
TEST(OldfmtArchive, FilesWithNamesTheRuleRefusesStayOutOfTheArchive) {
    SKIP_WITHOUT_ARCHIVES();
    TempDir dir;
    const std::string in = dir / "in";
    write_data_sample(dir);
    fs::create_directories(in);
    const Bytes data = read_bytes(dir / "dmess_v9.bin");
    const std::pair<std::string, const char*> refused[] = {
        {"new\nline.bin", "the entry's name holds a control character"},
        {"back\\slash.bin", "the entry's name holds a backslash"},
        {"c1\xc2\x85.bin", "the entry's name holds a C1 control character"},
        {"bidi\xe2\x80\xaetxt.bin", "the entry's name holds a bidirectional formatting character"},
    };
    write_bytes(in + "/good.bin", data);
    for (const auto& [name, reason] : refused) write_bytes(in + "/" + name, data);
    const std::string out = dir / "out.tar";
    const RunResult r = oldfmt({"convert", "--release", "5.45", "--json", "-r", in, "-o", out});
    EXPECT_EQ(r.status, 1) << r.err;
    const auto results = by_path(json_lines(r.out));
    EXPECT_EQ(results.at(in + "/good.bin")["output"], out + "!good.bin");
    for (const auto& [name, reason] : refused) {
        const json& o = results.at(in + "/" + name);
        EXPECT_EQ(o["status"], "unsafe_name") << o;
        EXPECT_EQ(o["error"], reason) << o;
        EXPECT_EQ(o["output"], nullptr) << o;
    }
    const RunResult listed = run_program("bsdtar", {"-t", "-f", out});
    EXPECT_EQ(listed.out, "good.bin\n");
}

#ifdef OLDFMT_FAULT_INJECTOR
// A run killed while it writes an output archive leaves its temporary; the
// next run into that folder removes it and says how many, for an archive
// made from files and for one made from an archive.
TEST(OldfmtArchive, TheNextRunRemovesTheTemporariesOfAKilledArchiveRun) {
    SKIP_WITHOUT_ARCHIVES();
    TempDir dir;
    const std::string in = dir / "in";
    write_data_sample(dir);
    fs::create_directories(in);
    fs::rename(dir / "dmess_v9.bin", in + "/a.bin");
    fs::copy_file(in + "/a.bin", in + "/b.bin");
    const std::string source = dir / "source.zip";
    ASSERT_EQ(oldfmt({"convert", "--release", "5.45", "-r", in, "-o", source}).status, 0);
    fs::create_directories(dir / "out");
    // The writer's files in the output folder: with `lock`, the run's lock
    // file too.
    const auto leftovers = [&](bool lock) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir / "out"))
            if (e.path().filename().string().find(lock ? ".oldfmt-" : ".oldfmt-tmp.") != std::string::npos)
                names.push_back(e.path().string());
        return names;
    };
    const std::vector<std::string> inputs[] = {{"-r", in}, {source}};
    for (const bool json_output : {false, true})
        for (const auto& input : inputs) {
            SCOPED_TRACE(input.back());
            const std::string out = dir / "out/new.tar.gz";
            std::vector<std::string> args = {"convert", "--release", "5.45"};
            args.insert(args.end(), input.begin(), input.end());
            args.insert(args.end(), {"-o", out});
            const RunResult killed = run_binary(tool_path("oldfmt"), args,
                                                {std::string("LD_PRELOAD=") + OLDFMT_FAULT_INJECTOR,
                                                 "OLDFMT_FAULT_CALL=rename", "OLDFMT_FAULT_N=1", "OLDFMT_FAULT_ACTION=kill"});
            ASSERT_EQ(killed.status, -1) << killed.out << killed.err;
            const std::size_t left = leftovers(false).size();
            ASSERT_GT(left, 0u);
            EXPECT_FALSE(fs::exists(out));
            if (json_output) args.insert(args.begin() + 1, "--json");
            const RunResult r = oldfmt(args);
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            if (json_output)
                EXPECT_EQ(json_lines(r.out).back()["stale_temporaries_removed"], left);
            else
                EXPECT_EQ(r.err, "oldfmt: convert: removed " + std::to_string(left) +
                                     " temporary files left by runs that did not finish\n");
            EXPECT_EQ(leftovers(true), std::vector<std::string>{});
            EXPECT_TRUE(fs::exists(out));
            fs::remove(out);
        }
}

// The archive's commit failing: the old archive stays whole, every entry
// that was to go in fails with the write error, and no temporary is left.
TEST(OldfmtArchive, FilesIntoAnArchiveThatCannotBeWrittenFailEveryEntry) {
    SKIP_WITHOUT_ARCHIVES();
    TempDir dir;
    const std::string in = dir / "in";
    write_data_sample(dir);
    fs::create_directories(in);
    fs::rename(dir / "dmess_v9.bin", in + "/a.bin");
    fs::copy_file(in + "/a.bin", in + "/b.bin");
    write_bytes(in + "/notes.txt", {'h', 'i', '\n'});
    const std::string out = dir / "out.tar.gz";
    ASSERT_EQ(oldfmt({"convert", "--release", "5.45", "-r", in, "-o", out}).status, 1);
    const Bytes old = read_bytes(out);
    for (const char* action : {"EIO", "ENOSPC"}) {
        const RunResult r = run_binary(tool_path("oldfmt"), {"convert", "--release", "5.45", "--json", "-r", in, "-o", out},
                                       {std::string("LD_PRELOAD=") + OLDFMT_FAULT_INJECTOR, "OLDFMT_FAULT_CALL=rename",
                                        "OLDFMT_FAULT_N=1", std::string("OLDFMT_FAULT_ACTION=") + action});
        EXPECT_EQ(r.status, 1);
        const auto results = by_path(json_lines(r.out));
        for (const char* name : {"/a.bin", "/b.bin"}) {
            const json& o = results.at(in + name);
            EXPECT_EQ(o["status"], "write_error") << o;
            EXPECT_EQ(o["output"], nullptr) << o;
        }
        EXPECT_EQ(read_bytes(out), old);
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename().string().find(".oldfmt-tmp."), std::string::npos) << e.path();
    }
}

// A .zip output whose writes or syncs fail, while its entries are added (a
// kept entry larger than a block of the writer's) or at the commit (the
// central records, their spool, the end records, the sync): every entry
// fails with the write error, the old archive stays whole and no temporary
// is left; the next run writes it again.
TEST(OldfmtArchive, AZipThatCannotBeWrittenKeepsTheOldOne) {
    SKIP_WITHOUT_ARCHIVES();
    TempDir dir;
    const sample::SampleFile good = write_data_sample(dir);
    const std::string data = hex(read_bytes(dir / good.name));
    const std::string in = dir / "in.tar";
    make_archive(in, "tar",
                 json::array({{{"name", "a.dat"}, {"data", data}},
                              {{"name", "big.bin"}, {"random", 300000}},
                              {{"name", "b.dat"}, {"data", data}}}));
    const std::string out = dir / "out.zip";
    const std::vector<std::string> args = {"convert", "--release", "5.45", "--json", "--keep-others", in, "-o", out};
    const std::string log = dir / "calls.log";
    const RunResult logged =
        run_binary(tool_path("oldfmt"), args, {std::string("LD_PRELOAD=") + OLDFMT_FAULT_INJECTOR, "OLDFMT_FAULT_LOG=" + log});
    ASSERT_EQ(logged.status, 0) << logged.out << logged.err;
    const Bytes old = read_bytes(out);
    // The calls that write or sync the archive's temporary or the spool of
    // its central records (unnamed, beside it), numbered as the injector
    // counts them.
    std::vector<std::pair<std::string, int>> faults;
    std::map<std::string, int> seen;
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string call, result, error, fd, path;
        fields >> call >> result >> error >> fd >> path;
        const int n = ++seen[call];
        if ((call == "write" || call == "fsync") && path.rfind(dir.path().string(), 0) == 0 &&
            (path.find(".oldfmt-tmp.") != std::string::npos || path.find("(deleted)") != std::string::npos))
            faults.emplace_back(call, n);
    }
    ASSERT_GE(faults.size(), 4u) << [&] {
        const Bytes text = read_bytes(log);
        return std::string(text.begin(), text.end());
    }();
    for (const auto& [call, n] : faults) {
        SCOPED_TRACE(call + " " + std::to_string(n));
        const RunResult r = run_binary(tool_path("oldfmt"), args,
                                       {std::string("LD_PRELOAD=") + OLDFMT_FAULT_INJECTOR, "OLDFMT_FAULT_CALL=" + call,
                                        "OLDFMT_FAULT_N=" + std::to_string(n), "OLDFMT_FAULT_ACTION=ENOSPC"});
        EXPECT_EQ(r.status, 1) << r.out << r.err;
        const auto results = by_path(json_lines(r.out));
        for (const char* name : {"a.dat", "big.bin", "b.dat"}) {
            ASSERT_EQ(results.count(in + "!" + name), 1u) << r.out;
            const json& o = results.at(in + "!" + name);
            EXPECT_EQ(o["status"], "write_error") << o;
            EXPECT_EQ(o["output"], nullptr) << o;
        }
        EXPECT_TRUE(read_bytes(out) == old);
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename().string().find(".oldfmt-tmp."), std::string::npos) << e.path();
    }
    ASSERT_EQ(oldfmt(args).status, 0);
    EXPECT_TRUE(read_bytes(out) == old);
}
#endif

}  // namespace
}  // namespace oldfmt::test
