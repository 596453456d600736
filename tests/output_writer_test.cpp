// The one output writer: a host program keeps its signals, and odd output
// paths behave alike through the tools and through `oldfmt convert`.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <numeric>
#include <optional>
#include <thread>

#include "oldfmt/oldfmt.h"
#include "sample/samples.h"
#include "tests/test_util.h"

namespace oldfmt::test {
namespace {

namespace fs = std::filesystem;

extern "C" void host_handler(int) {}

struct Disposition {
    void (*handler)(int);
    int flags;
};

Disposition disposition_of(int sig) {
    struct sigaction now {};
    EXPECT_EQ(sigaction(sig, nullptr, &now), 0);
    return {now.sa_handler, now.sa_flags};
}

// A host whose SIGINT has its own handler and whose SIGTERM and SIGHUP are at
// their defaults writes files through the library: all three are as they
// were afterwards, and so are its signal mask and umask.
TEST(OutputWriter, HostKeepsItsSignalsMaskAndUmask) {
    struct sigaction host {}, defaults{}, saved[3];
    host.sa_handler = host_handler;
    sigemptyset(&host.sa_mask);
    host.sa_flags = SA_RESTART;
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    ASSERT_EQ(sigaction(SIGINT, &host, &saved[0]), 0);
    ASSERT_EQ(sigaction(SIGTERM, &defaults, &saved[1]), 0);
    ASSERT_EQ(sigaction(SIGHUP, &defaults, &saved[2]), 0);
    sigset_t mask_before, mask_after;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask_before);
    const mode_t umask_before = ::umask(027);
    ::umask(027);

    TempDir dir;
    const Bytes data(100000, 0x42);
    EXPECT_EQ(oldfmt_write_file((dir / "new/file").c_str(), data.data(), data.size()), OLDFMT_STATUS_OK);
    EXPECT_EQ(oldfmt_write_file((dir / "new/file").c_str(), data.data(), 10), OLDFMT_STATUS_OK);
    EXPECT_EQ(oldfmt_write_file((dir / "new").c_str(), data.data(), 10), OLDFMT_STATUS_WRITE_ERROR);

    const Disposition sigint = disposition_of(SIGINT), sigterm = disposition_of(SIGTERM), sighup = disposition_of(SIGHUP);
    pthread_sigmask(SIG_SETMASK, nullptr, &mask_after);
    const mode_t umask_after = ::umask(umask_before);
    sigaction(SIGINT, &saved[0], nullptr);
    sigaction(SIGTERM, &saved[1], nullptr);
    sigaction(SIGHUP, &saved[2], nullptr);

    EXPECT_EQ(sigint.handler, &host_handler);
    EXPECT_EQ(sigint.flags & SA_RESTART, SA_RESTART);
    EXPECT_EQ(sigint.flags & (SA_RESETHAND | SA_SIGINFO | SA_NODEFER), 0);
    EXPECT_EQ(sigterm.handler, SIG_DFL);
    EXPECT_EQ(sighup.handler, SIG_DFL);
    for (int sig = 1; sig < NSIG; ++sig) EXPECT_EQ(sigismember(&mask_before, sig), sigismember(&mask_after, sig)) << sig;
    EXPECT_EQ(umask_after, 027u);
    EXPECT_EQ(read_bytes(dir / "new/file"), Bytes(10, 0x42));
}

// ---------------------------------------------------------------------------
// Odd output paths.

// The state of a directory tree: every entry's type, permission bits, link
// target and bytes, by relative path. Links are not followed.
std::map<std::string, std::string> tree_state(const fs::path& root) {
    std::map<std::string, std::string> out;
    if (!fs::exists(fs::symlink_status(root))) return out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string path = it->path().string();
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) continue;
        std::string state = "mode " + std::to_string(st.st_mode & 07777) + " ";
        if (S_ISLNK(st.st_mode)) {
            state += "link -> " + fs::read_symlink(it->path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            state += "folder";
        } else if (S_ISFIFO(st.st_mode)) {
            state += "fifo";
        } else {
            const Bytes bytes = read_bytes(path);
            state += "file of " + std::to_string(bytes.size()) + " bytes, sum " +
                     std::to_string(std::accumulate(bytes.begin(), bytes.end(), 0ull) * 31 + bytes.size());
        }
        out[fs::relative(it->path(), root).string()] = state;
    }
    return out;
}

// Reads a FIFO in a thread of its own, so that a writer opening it does not
// wait; gives up after 30 s without a writer.
class FifoReader {
public:
    explicit FifoReader(const std::string& path) {
        fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(fd_, 0) << path;
        thread_ = std::thread([this] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (fd_ >= 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                // Reported readable (or hung up) only once a writer has come.
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
                std::uint8_t chunk[65536];
                const ssize_t n = ::read(fd_, chunk, sizeof chunk);
                if (n > 0) received.insert(received.end(), chunk, chunk + n);
                if (n == 0) break;
            }
        });
    }
    ~FifoReader() { finish(); }
    void finish() {
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    Bytes received;

private:
    int fd_ = -1;
    std::thread thread_;
};

// One odd output. The files live in a work folder W; paths are relative to
// it unless absolute. A tool writes `folder`/`name` (or `tool_output` where
// only the tools can reach the case); `oldfmt convert -o folder` writes the
// same file from an input called `name`.
struct OddPath {
    std::string what;
    std::function<void(const fs::path& w)> setup;  // makes the odd files
    std::string folder;
    std::string name = "data.bin";
    std::string tool_output;  // set for the cases only a tool's output path reaches
    bool written = true;      // the write succeeds
    std::string lands;        // where the new bytes land (empty: nowhere in W)
    mode_t mode = 0;          // the permission bits of `lands`, where checked
    mode_t umask = 022;
    bool fifo = false;        // `lands` is a FIFO: the bytes are read from it
};

void make_file(const fs::path& path, mode_t mode) {
    fs::create_directories(path.parent_path());
    write_bytes(path, Bytes(64, 0x55));
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

using Setup = std::function<void(const fs::path& w)>;

// A row whose output is written at `lands` with the bits `mode` (0: not
// checked).
OddPath written(std::string what, Setup setup, std::string folder, std::string lands, mode_t mode) {
    OddPath row;
    row.what = std::move(what);
    row.setup = std::move(setup);
    row.folder = std::move(folder);
    row.lands = std::move(lands);
    row.mode = mode;
    return row;
}

// A row whose write fails.
OddPath refused(std::string what, Setup setup, std::string folder) {
    OddPath row = written(std::move(what), std::move(setup), std::move(folder), "", 0);
    row.written = false;
    return row;
}

std::vector<OddPath> odd_paths() {
    std::vector<OddPath> rows;
    const Setup none = [](const fs::path&) {};
    rows.push_back(written("missing folders", none, "new/a/b", "new/a/b/data.bin", 0644));
    rows.push_back(written("folder with a trailing slash", none, "new/", "new/data.bin", 0644));
    rows.push_back(written("folder ending in .", none, "new/.", "new/data.bin", 0644));
    rows.push_back(written("folder ending in .. below a missing one", none, "new/sub/..", "new/data.bin", 0644));
    rows.push_back(written("output is a dangling link into a missing folder",
                           [](const fs::path& w) {
                               fs::create_directories(w / "out");
                               fs::create_symlink("../missing/deep/data.bin", w / "out/data.bin");
                           },
                           "out", "missing/deep/data.bin", 0644));
    rows.push_back(written("output is an absolute dangling link into a missing folder",
                           [](const fs::path& w) {
                               fs::create_directories(w / "out");
                               fs::create_symlink(w / "elsewhere/data.bin", w / "out/data.bin");
                           },
                           "out", "elsewhere/data.bin", 0644));
    rows.push_back(refused("folder is a dangling link into a missing folder",
                           [](const fs::path& w) { fs::create_symlink("missing/deep", w / "out"); }, "out"));
    rows.push_back(written("output is a chain of links to a file",
                           [](const fs::path& w) {
                               make_file(w / "real/data.bin", 0640);
                               fs::create_directories(w / "out");
                               fs::create_symlink("second", w / "out/data.bin");
                               fs::create_symlink("../real/data.bin", w / "out/second");
                           },
                           "out", "real/data.bin", 0640));
    rows.push_back(written("folder is a chain of links to a folder",
                           [](const fs::path& w) {
                               fs::create_directories(w / "real");
                               fs::create_symlink("second", w / "out");
                               fs::create_symlink(w / "real", w / "second");
                           },
                           "out", "real/data.bin", 0644));
    OddPath device = written("output is a device", none, "/dev", "", 0);
    device.name = "null";
    rows.push_back(device);
    OddPath fifo = written("output is a FIFO",
                           [](const fs::path& w) {
                               fs::create_directories(w / "out");
                               ASSERT_EQ(::mkfifo((w / "out/data.bin").c_str(), 0600), 0);
                           },
                           "out", "out/data.bin", 0);
    fifo.fifo = true;
    rows.push_back(fifo);
    rows.push_back(refused("folder is a regular file", [](const fs::path& w) { make_file(w / "plain", 0644); }, "plain"));
    rows.push_back(refused("a folder above is a regular file", [](const fs::path& w) { make_file(w / "plain", 0644); },
                           "plain/sub"));
    rows.push_back(refused("output is a folder", [](const fs::path& w) { fs::create_directories(w / "out/data.bin"); },
                           "out"));
    // Paths that name a folder, not a file: only a tool's output path ends so.
    for (const char* odd : {"new/", "new/.", "new/..", "out/"}) {
        OddPath row = refused(std::string("tool output ") + odd,
                              [](const fs::path& w) { fs::create_directories(w / "out"); }, "");
        row.tool_output = odd;
        rows.push_back(row);
    }
    for (const mode_t mask : {022u, 027u, 077u}) {
        OddPath created = written("new file under umask 0" + std::to_string(mask), none, "out", "out/data.bin", 0666 & ~mask);
        created.umask = mask;
        rows.push_back(created);
        for (const mode_t mode : {0600u, 0640u, 0755u}) {
            OddPath replaced = created;
            replaced.what = "replaced file of mode 0" + std::to_string(mode) + " under umask 0" + std::to_string(mask);
            replaced.setup = [mode](const fs::path& w) { make_file(w / "out/data.bin", mode); };
            replaced.mode = mode;
            rows.push_back(replaced);
        }
    }
    return rows;
}

std::string join(const std::string& folder, const std::string& name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The result of one front end on one row.
struct Outcome {
    bool written = false;
    std::map<std::string, std::string> tree;  // the work folder afterwards
    Bytes landed;                            // the bytes at `lands` (or read from the FIFO)
};

// A tool of each container form, with an input at its target version: the
// output is the input's bytes, whichever front end writes it.
struct Form {
    const char* tool;
    const char* sample;
};
constexpr Form kForms[] = {{"oldfmt_powerup", "initstat_v9.bin"}, {"oldfmt_layerscene", "keyss_v9.bin"}};

// Through every front end that reaches a row, each odd output path is written
// or refused alike: the tools and `oldfmt convert` leave the same files, with
// the same bits, links and bytes; the expected result of each row is stated
// besides.
TEST(OddOutputPaths, OldfmtConvertMatchesTheToolsRowByRow) {
    TempDir dir;
    const fs::path w = dir.path() / "w";
    std::map<std::string, sample::SampleFile> samples;
    for (auto& s : sample::make_samples()) samples.emplace(s.name, std::move(s));

    for (const Form& form : kForms) {
        const sample::SampleFile& sample = samples.at(form.sample);
        for (const OddPath& row : odd_paths()) {
            SCOPED_TRACE(std::string(form.tool) + ": " + row.what);
            const std::string input = dir / ("in/" + row.name);
            fs::create_directories(dir / "in");
            write_data_file(input, *sample.tool, sample.body);
            const Bytes input_bytes = read_bytes(input);

            const auto run_front_end = [&](bool tool) {
                Outcome outcome;
                fs::remove_all(w);
                fs::create_directories(w);
                row.setup(w);
                const fs::path folder = row.folder.empty() || row.folder.front() == '/' ? fs::path(row.folder) : w / row.folder;
                const std::string output = row.tool_output.empty() ? join(folder.string(), row.name) : (w / row.tool_output).string();
                const ScopedUmask mask(row.umask);
                std::optional<FifoReader> reader;
                if (row.fifo) reader.emplace((w / row.lands).string());
                const RunResult r = tool ? run_binary(tool_path(form.tool), {"5.45", input, output})
                                         : run_binary(tool_path("oldfmt"),
                                                      {"convert", "--release", "5.45", "-o", folder.string(), input});
                if (tool) {
                    EXPECT_TRUE(r.status == 0 || r.status == 251) << r.status << r.out;
                }
                outcome.written = r.status == 0;
                if (reader) {
                    reader->finish();
                    outcome.landed = reader->received;
                } else if (!row.lands.empty() && fs::exists(w / row.lands)) {
                    outcome.landed = read_bytes(w / row.lands);
                }
                outcome.tree = tree_state(w);
                return outcome;
            };
            const Outcome by_tool = run_front_end(true);
            EXPECT_EQ(by_tool.written, row.written);
            if (row.written && !row.lands.empty()) {
                EXPECT_EQ(by_tool.landed, input_bytes);
            }
            if (row.mode != 0) {
                EXPECT_EQ(mode_of((w / row.lands).string()), row.mode);
            }
            for (const auto& [path, state] : by_tool.tree)
                EXPECT_EQ(path.find(".oldfmt-tmp."), std::string::npos) << path;
            if (row.written && row.lands.empty()) {
                EXPECT_EQ(by_tool.tree.size(), 0u) << "a device row writes nothing in W";
            }
            if (!row.tool_output.empty()) continue;  // no folder of `oldfmt convert -o` gives this path

            const Outcome by_oldfmt = run_front_end(false);
            EXPECT_EQ(by_oldfmt.written, by_tool.written);
            EXPECT_EQ(by_oldfmt.landed, by_tool.landed);
            EXPECT_EQ(by_oldfmt.tree, by_tool.tree);
        }
    }
}

}  // namespace
}  // namespace oldfmt::test
