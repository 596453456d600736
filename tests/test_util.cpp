/*
 * Gives the tests scratch directories, sample data files and a way to run the built programs and
 * collect what they print. Data files are written and parsed with the library's own container
 * code, plain or compressed as the tool's profile says. A program run goes from run_binary()
 * through spawn_binary() to launch_command(), with its output caught in a scratch directory that
 * is gone once the result is returned. Problems are mostly reported as test failures, and the
 * helper then returns an empty or negative value, so callers have to expect one.
 */
#include "tests/test_util.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

#include "container/container.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace oldfmt::test {

TempDir::TempDir() {
    std::random_device rd;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        path_ = base / ("oldfmt-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
        // False means that the name is already taken, so another number is tried. Other errors
        // throw, so an unusable temp directory does not loop forever.
        if (std::filesystem::create_directory(path_)) break;
    }
}

// Uses the error-code overloads throughout, since an exception leaving a destructor would end the
// test program.
TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only directories behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Access is added before the iterator moves on and enters the directory. Links are skipped
        // because permissions() follows them and would change a directory outside this tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

mode_t mode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Keeps the permission, set-id and sticky bits and drops the file type. A failed stat gives 0,
    // as `st` starts zeroed.
    return st.st_mode & 07777;
}

// A file that cannot be opened gives an empty result, the same as an empty file.
Bytes read_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

DataFileHeader sample_header(std::uint8_t user_mark) {
    DataFileHeader header;
    // Neighbouring bytes differ, so a shifted or swapped header byte shows in a comparison.
    for (std::size_t i = 0; i < header.size(); ++i) header[i] = static_cast<std::uint8_t>(0xA0 + i);
    header[kUserMarkOffset] = user_mark;
    return header;
}

void write_data_file(const std::string& path, const ToolProfile& tool, const Bytes& body,
                     const DataFileHeader& header) {
    DataFileHeader h = header;
    const WriteStatus rc = tool.compressed ? file_write_compress(path.c_str(), h, body) : file_write(path.c_str(), h, body);
    // Leaves only this function, and the calling test runs on.
    ASSERT_EQ(rc, WriteStatus::ok) << "cannot write " << path;
}

Bytes read_body(const std::string& path, const ToolProfile& tool) {
    const Bytes file = read_bytes(path);
    DataFileHeader header;
    Buffer body;
    // On success this is the body's length, which bounds the copy below.
    const int n = parse_container(file, tool.compressed, header, body);
    EXPECT_GE(n, 0) << "cannot parse " << path;
    if (n < 0) return {};
    return Bytes(body.data.get(), body.data.get() + n);
}

std::string tool_path(const std::string& tool) { return std::string(OLDFMT_BIN_DIR) + "/" + tool; }

std::string tool_line(const ToolProfile& tool, const std::string& text) {
    return std::string(tool.tool_name) + ": " + text + "\n";
}

std::string size_line(const ToolProfile& tool, const char* what, int n) {
    char text[64];
    // The input size always gets its hex form, other sizes only if the profile asks for it: "in
    // size = 27164 (6A1Ch)" but "out size = 24760".
    if (tool.out_size_hex || std::string(what) == "in")
        std::snprintf(text, sizeof text, "%s size = %d (%Xh)", what, n, static_cast<unsigned>(n));
    else
        std::snprintf(text, sizeof text, "%s size = %d", what, n);
    return tool_line(tool, text);
}

std::vector<std::string> launch_command(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> command;
#ifdef OLDFMT_TEST_EMULATOR
    // The emulator becomes the program that is started, and the tool's path its first argument.
    command.push_back(OLDFMT_TEST_EMULATOR);
#endif
    command.push_back(program);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

pid_t spawn_binary(const std::string& program, const std::vector<std::string>& args,
                   const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes,
                   const std::vector<std::string>& environment_added) {
    const std::vector<std::string> command = launch_command(program, args);
    std::vector<char*> argv;
    // These pointers lead into the strings of `command`, which must stay unchanged until the spawn
    // is done.
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    // Appended without a look at the names, so one that is inherited already stands in the list
    // twice.
    for (const auto& e : environment_added) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = -1;
    // No search through PATH takes place, so the first word of the command has to be a usable
    // path.
    if (posix_spawn(&pid, argv[0], actions, attributes, argv.data(), envp.data()) != 0) {
        ADD_FAILURE() << "cannot start " << program;
        return -1;
    }
    return pid;
}

RunResult run_binary(const std::string& program, const std::vector<std::string>& args) {
    return run_binary(program, args, {});
}

RunResult run_binary(const std::string& program, const std::vector<std::string>& args,
                     const std::vector<std::string>& environment_added) {
    TempDir capture;
    // With files in place of pipes, a child that prints a lot cannot block while the parent waits
    // for it to end.
    const std::string out_path = capture / "stdout", err_path = capture / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = spawn_binary(program, args, &actions, nullptr, environment_added);
    posix_spawn_file_actions_destroy(&actions);
    RunResult result;
    if (pid < 0) return result;
    int wstatus = 0;
    // A signal can interrupt the wait, which then has to be repeated or the child's status would
    // be lost.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal gives -1, which no exit status of 0 to 255 can be mistaken for.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    const Bytes out = read_bytes(out_path), err = read_bytes(err_path);
    result.out.assign(out.begin(), out.end());
    result.err.assign(err.begin(), err.end());
    return result;
}

}  // namespace oldfmt::test
