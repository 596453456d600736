// oldfmt_bench_run RUNS COMMAND... [-- COMMAND...]...: runs every command once
// to warm up, then RUNS times more, taking the commands in turn (in reverse
// order every other round) so that each sees the same load on the machine.
// Standard output of the commands goes to /dev/null. Prints one line per
// command, in milliseconds of wall time and KiB of peak resident memory, and
// the median over the rounds of the ratio of its time to the first command's
// time in the same round:
//   median min max peak_rss ratio
// Fails when a command does not exit with status 0.
//
// The timed runs are started with posix_spawn, whose child shares the
// runner's memory until it starts the command: its peak resident memory would
// start at the runner's (about 1.4 MiB, more than a small C program's whole
// peak). The peak is therefore taken from one more run of each command,
// started with fork, whose child holds only copies of the runner's own pages
// (its heap and stack, a few hundred KiB) before the command replaces them.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

extern char** environ;

namespace {

struct Command {
    std::vector<char*> argv;  // null-terminated
    std::vector<double> ms;
};

double now_ms() {
    timespec t;
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Runs the command once; returns false when it cannot be started or fails.
bool run_once(Command& command, bool measure) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    const double start = now_ms();
    pid_t pid;
    const int rc = ::posix_spawn(&pid, command.argv[0], &actions, nullptr, command.argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return false;
    const double elapsed = now_ms() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    if (measure) command.ms.push_back(elapsed);
    return true;
}

// Peak resident memory of one more run of the command, in KiB, or -1 when it
// cannot be started or fails.
long peak_kib(const Command& command) {
    const pid_t pid = ::fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) ::_exit(127);
        ::execve(command.argv[0], command.argv.data(), environ);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return usage.ru_maxrss;
}

std::vector<double> sorted(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values;
}

double median(const std::vector<double>& sorted_values) {
    const std::size_t mid = sorted_values.size() / 2;
    return sorted_values.size() % 2 ? sorted_values[mid] : (sorted_values[mid - 1] + sorted_values[mid]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: oldfmt_bench_run RUNS COMMAND... [-- COMMAND...]...\n");
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    std::vector<Command> commands(1);
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            commands.emplace_back();
            continue;
        }
        commands.back().argv.push_back(argv[i]);
    }
    for (Command& command : commands) {
        if (command.argv.empty()) return 2;
        command.argv.push_back(nullptr);
    }

    for (int round = 0; round <= runs; ++round) {
        for (std::size_t i = 0; i < commands.size(); ++i) {
            // Every other round backwards, so that no command always runs
            // right after the same other one.
            Command& command = commands[round % 2 ? commands.size() - 1 - i : i];
            if (!run_once(command, round > 0)) {
                std::fprintf(stderr, "oldfmt_bench_run: %s failed\n", command.argv[0]);
                return 1;
            }
        }
    }
    for (const Command& command : commands) {
        const long peak = peak_kib(command);
        if (peak < 0) {
            std::fprintf(stderr, "oldfmt_bench_run: %s failed\n", command.argv[0]);
            return 1;
        }
        // Runs of one round saw about the same load: their ratio to the first
        // command's run varies less than either time does.
        std::vector<double> ratios;
        for (std::size_t r = 0; r < command.ms.size(); ++r) ratios.push_back(command.ms[r] / commands[0].ms[r]);
        const std::vector<double> ms = sorted(command.ms);
        std::printf("%.2f %.2f %.2f %ld %.3f\n", median(ms), ms.front(), ms.back(), peak,
                    median(sorted(ratios)));
    }
    return 0;
}
