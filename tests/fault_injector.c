/* A fault injector, preloaded (LD_PRELOAD) into a real program under test.
 * It counts the program's calls of each I/O function below and acts once, at
 * the Nth call of one of them; every other call goes through untouched.
 *
 *   OLDFMT_FAULT_CALL    the function: open (open64 too), openat (openat64),
 *                        read, write, fsync, fdatasync, syncfs, rename,
 *                        renameat, renameat2, close, mkdir, mkdirat, fchmod,
 *                        fchown, unlink, unlinkat, readlink, stat, lstat,
 *                        fstat, fstatat (fstatat64), link, symlink, futimens
 *   OLDFMT_FAULT_N       which call, counted from 1 over all threads
 *   OLDFMT_FAULT_ACTION  an errno name (EIO, ENOSPC, EINTR, ...): the call
 *                        fails with it without being made (close is made
 *                        first, as Linux releases the descriptor whatever
 *                        close returns); "short": a read or write of more
 *                        than one byte moves half of them; "kill": the
 *                        process ends by SIGKILL before the call, a crash;
 *                        "SIGTERM", "SIGINT", "SIGSTOP": the process is
 *                        sent that signal, and the call is then made (after
 *                        SIGCONT, for SIGSTOP)
 *   OLDFMT_FAULT_MARKER  a file created when the Nth call is reached, with
 *                        one line: "<function> <N> <action> <path>", the path
 *                        the call names, or the descriptor's path
 *   OLDFMT_FAULT_LOG     a file that gets one line appended per call of the
 *                        functions above, with or without a fault, in the
 *                        order they returned (over all threads: each line is
 *                        one O_APPEND write), so that a test can see that a
 *                        sync happened and when:
 *                          <function> <result> <errno> <fd> <path> [<more>]
 *                        <result> what the call returned (an injected failure
 *                        too); <errno> its name when it failed, else "-";
 *                        <fd> the descriptor of a call that takes one, else
 *                        "-"; <path> the path the call names (joined to its
 *                        folder's for the *at calls), or the descriptor's
 *                        ("-" when neither); <more> the new path of a rename
 *                        or a link, or
 *                        the bytes of a write to stdout or stderr. Bytes
 *                        other than printable ASCII, and space and backslash,
 *                        are written \xNN, so a field never holds a space.
 *                        With the log on, stdout and stderr are also streams
 *                        whose writes are logged (the C library's own writes
 *                        bypass the wrapped write()), stdout line-buffered, so
 *                        that each line printed shows where it was printed;
 *                        the bytes printed are the same.
 *
 * Without OLDFMT_FAULT_CALL it counts nothing and passes every call through.
 * Only the program it is preloaded into is counted: the variables are set in
 * that program's environment alone. Its own work uses raw system calls, never
 * the functions it wraps. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { ACT_NONE, ACT_ERRNO, ACT_SHORT, ACT_KILL, ACT_SIGNAL };

static char target_call[32];
static long target_n;
static int action = ACT_NONE;
static int action_errno;
static int action_signal;
static const char* action_text = "";
static const char* marker;
static int log_fd = -1;
static atomic_long calls;
static atomic_int configured; /* 0 not yet, 1 configuring, 2 done */

struct errno_name {
    const char* name;
    int value;
};
static const struct errno_name errno_names[] = {
    {"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EINTR", EINTR},     {"EDQUOT", EDQUOT}, {"EACCES", EACCES},
    {"EPERM", EPERM},   {"ENOMEM", ENOMEM}, {"EROFS", EROFS},     {"EMFILE", EMFILE}, {"ENOENT", ENOENT},
    {"EFBIG", EFBIG},   {"EAGAIN", EAGAIN}, {"EBADF", EBADF},     {"EEXIST", EEXIST}, {"EXDEV", EXDEV},
    {"EINVAL", EINVAL}, {"EISDIR", EISDIR}, {"ENOTDIR", ENOTDIR}, {"ELOOP", ELOOP},   {"ENAMETOOLONG", ENAMETOOLONG},
};

static void give_up(const char* text) {
    syscall(SYS_write, 2, text, strlen(text));
    syscall(SYS_exit_group, 125);
}

static void configure(void) {
    int expected = 0;
    if (!atomic_compare_exchange_strong(&configured, &expected, 1)) {
        while (atomic_load(&configured) != 2) {
        }
        return;
    }
    const char* call = getenv("OLDFMT_FAULT_CALL");
    const char* n = getenv("OLDFMT_FAULT_N");
    const char* act = getenv("OLDFMT_FAULT_ACTION");
    marker = getenv("OLDFMT_FAULT_MARKER");
    if (call && n && act && strlen(call) < sizeof target_call) {
        strcpy(target_call, call);
        target_n = atol(n);
        action_text = act;
        if (strcmp(act, "short") == 0) {
            action = ACT_SHORT;
        } else if (strcmp(act, "kill") == 0) {
            action = ACT_KILL;
        } else if (strcmp(act, "SIGTERM") == 0 || strcmp(act, "SIGINT") == 0 || strcmp(act, "SIGSTOP") == 0) {
            action = ACT_SIGNAL;
            action_signal = strcmp(act, "SIGTERM") == 0 ? SIGTERM : strcmp(act, "SIGINT") == 0 ? SIGINT : SIGSTOP;
        } else {
            for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; ++i)
                if (strcmp(act, errno_names[i].name) == 0) {
                    action = ACT_ERRNO;
                    action_errno = errno_names[i].value;
                }
        }
        if (action == ACT_NONE || target_n <= 0) give_up("fault_injector: bad OLDFMT_FAULT_* settings\n");
    }
    const char* log = getenv("OLDFMT_FAULT_LOG");
    if (log && *log) {
        log_fd = (int)syscall(SYS_openat, AT_FDCWD, log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (log_fd < 0) give_up("fault_injector: cannot open OLDFMT_FAULT_LOG\n");
    }
    atomic_store(&configured, 2);
}

static void ensure_configured(void) {
    if (atomic_load(&configured) != 2) configure();
}

static void append(char* out, size_t size, const char* text) {
    const size_t used = strlen(out);
    if (used + 1 < size) strncat(out, text, size - used - 1);
}

/* Sets `out` to the path of descriptor `fd` ("" when it has none). */
static void fd_path(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const long got = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
    out[got > 0 ? got : 0] = '\0';
}

static void write_marker(const char* name, long n, const char* path, int fd) {
    if (!marker) return;
    char fd_text[4096] = "";
    if (!path && fd >= 0) {
        fd_path(fd, fd_text, sizeof fd_text);
        path = fd_text;
    }
    char line[4400] = "";
    char number[32];
    snprintf(number, sizeof number, " %ld ", n);
    append(line, sizeof line, name);
    append(line, sizeof line, number);
    append(line, sizeof line, action_text);
    append(line, sizeof line, " ");
    append(line, sizeof line, path ? path : "-");
    append(line, sizeof line, "\n");
    const long out = syscall(SYS_openat, AT_FDCWD, marker, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out >= 0) {
        syscall(SYS_write, out, line, strlen(line));
        syscall(SYS_close, out);
    }
}

/* What to do with this call of `name`: ACT_NONE to make it as it is. */
static int decide(const char* name, const char* path, int fd) {
    ensure_configured();
    if (action == ACT_NONE || strcmp(name, target_call) != 0) return ACT_NONE;
    const long n = atomic_fetch_add(&calls, 1) + 1;
    if (n != target_n) return ACT_NONE;
    write_marker(name, n, path, fd);
    if (action == ACT_KILL) {
        syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
        for (;;) pause();
    }
    if (action == ACT_SIGNAL) {
        syscall(SYS_kill, syscall(SYS_getpid), action_signal);
        return ACT_NONE;
    }
    return action;
}

/* ---- The call log ---- */

/* A path as the log gives it: the descriptor's, or `path` joined to the
 * folder `dirfd` holds (unless absolute, or relative to the working folder). */
struct where {
    char path[PATH_MAX + 2];
};

static void where_fd(struct where* w, int fd) {
    w->path[0] = '\0';
    if (log_fd >= 0 && fd >= 0) fd_path(fd, w->path, sizeof w->path);
}

static void where_at(struct where* w, int dirfd, const char* path) {
    w->path[0] = '\0';
    if (!path) return;
    size_t used = 0;
    if (path[0] != '/' && dirfd != AT_FDCWD) {
        fd_path(dirfd, w->path, sizeof w->path);
        used = strlen(w->path);
        if (used + 1 < sizeof w->path) w->path[used++] = '/';
    }
    const size_t length = strlen(path);
    const size_t room = sizeof w->path - 1 - used;
    const size_t n = length < room ? length : room;
    memcpy(w->path + used, path, n);
    w->path[used + n] = '\0';
}

/* A line, up to its size; a field that does not fit is cut. */
enum { LOG_LINE_SIZE = 48 * 1024 };
struct log_line {
    char text[LOG_LINE_SIZE];
    size_t used;
};

static void put_text(struct log_line* line, const char* text) {
    for (; *text && line->used + 1 < sizeof line->text; ++text) line->text[line->used++] = *text;
}

/* A field: a space, then `bytes` with every byte that is not printable
 * ASCII, or is a space or a backslash, written \xNN; "-" for none. */
static void put_field(struct log_line* line, const char* bytes, size_t size) {
    static const char hex[] = "0123456789abcdef";
    put_text(line, " ");
    if (!bytes || size == 0) {
        put_text(line, "-");
        return;
    }
    for (size_t i = 0; i < size; ++i) {
        const unsigned char c = (unsigned char)bytes[i];
        if (c > ' ' && c < 0x7f && c != '\\' && !(c == '-' && size == 1)) {
            if (line->used + 2 > sizeof line->text) break;
            line->text[line->used++] = (char)c;
        } else {
            if (line->used + 5 > sizeof line->text) break;
            line->text[line->used++] = '\\';
            line->text[line->used++] = 'x';
            line->text[line->used++] = hex[c >> 4];
            line->text[line->used++] = hex[c & 15];
        }
    }
}

static void put_number(struct log_line* line, long n) {
    char text[32];
    snprintf(text, sizeof text, " %ld", n);
    put_text(line, text);
}

/* Appends the line of one call that returned `result` (with `error`, errno,
 * when it is negative). `fd` is -1 for a call that takes no descriptor;
 * `more` the second path or the bytes written. Keeps errno. */
static void log_call(const char* name, long result, int error, int fd, const char* path, const char* more,
                     size_t more_size) {
    if (log_fd < 0) return;
    const int saved = errno;
    struct log_line line;
    line.used = 0;
    put_text(&line, name);
    put_number(&line, result);
    if (result < 0) {
        const char* error_name = NULL;
        for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; ++i)
            if (errno_names[i].value == error) error_name = errno_names[i].name;
        if (error_name) {
            put_text(&line, " ");
            put_text(&line, error_name);
        } else {
            put_number(&line, error);
        }
    } else {
        put_text(&line, " -");
    }
    if (fd >= 0)
        put_number(&line, fd);
    else
        put_text(&line, " -");
    put_field(&line, path, path ? strlen(path) : 0);
    if (more) put_field(&line, more, more_size);
    line.text[line.used++] = '\n';
    syscall(SYS_write, log_fd, line.text, line.used);
    errno = saved;
}

/* Logs a call that returned `result` and passes its result on, errno kept. */
static long logged(const char* name, long result, int fd, const struct where* w, const char* more, size_t more_size) {
    log_call(name, result, errno, fd, w ? w->path : NULL, more, more_size);
    return result;
}

/* The bytes of a write to stdout or stderr, else none. */
static const char* shown_bytes(int fd, const void* buffer, long written) {
    return (fd == 1 || fd == 2) && written > 0 ? (const char*)buffer : NULL;
}

/* The C library writes its streams with its own write(), which no preloaded
 * library sees: with the log on, stdout and stderr become streams of this
 * library's own, whose writes are logged. stdout is line-buffered, so that
 * each line is logged where it is printed; stderr is not buffered. */
static ssize_t stream_write(void* cookie, const char* buffer, size_t size) {
    const int fd = (int)(intptr_t)cookie;
    struct where w;
    where_fd(&w, fd);
    size_t done = 0;
    long result = 0;
    while (done < size) {
        const long n = syscall(SYS_write, fd, buffer + done, size - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            result = -1;
            break;
        }
        done += (size_t)n;
    }
    if (result == 0) result = (long)done;
    logged("write", result, fd, &w, done ? buffer : NULL, done);
    return (ssize_t)done;
}

__attribute__((constructor)) static void start(void) {
    ensure_configured();
    if (log_fd < 0) return;
    const cookie_io_functions_t io = {NULL, stream_write, NULL, NULL};
    FILE* out = fopencookie((void*)(intptr_t)1, "w", io);
    FILE* err = fopencookie((void*)(intptr_t)2, "w", io);
    if (!out || !err) give_up("fault_injector: cannot log stdout and stderr\n");
    setvbuf(out, NULL, _IOLBF, BUFSIZ);
    setvbuf(err, NULL, _IONBF, 0);
    stdout = out;
    stderr = err;
}

/* The next definition of `name`: the C library's. (Through memcpy, as ISO C
 * has no conversion from an object pointer to a function pointer.) */
typedef void (*any_function)(void);
static any_function next_function(const char* name) {
    void* found = dlsym(RTLD_NEXT, name);
    any_function f;
    memcpy(&f, &found, sizeof f);
    return f;
}
#define REAL(name) ((__typeof__(&name))next_function(#name))

/* The errno action: the call fails with it without being made, logged. */
#define FAIL(act, name, fd, w)                                \
    if ((act) == ACT_ERRNO) {                                 \
        errno = action_errno;                                 \
        return logged((name), -1, (fd), (w), NULL, 0);        \
    }

static int has_mode(int flags) { return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE; }

/* The mode argument of an open call, which is there only when the call may
 * create a file. (A macro: va_start works only in the variadic function.) */
#define MODE_ARGUMENT(flags, mode)         \
    if (has_mode(flags)) {                 \
        va_list ap;                        \
        va_start(ap, flags);               \
        mode = va_arg(ap, mode_t);         \
        va_end(ap);                        \
    }

static int do_open(const char* name, const char* path, int flags, mode_t mode) {
    struct where w;
    ensure_configured();
    where_at(&w, AT_FDCWD, path);
    FAIL(decide(name, path, -1), name, -1, &w);
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))next_function("open");
    return (int)logged(name, real(path, flags, mode), -1, &w, NULL, 0);
}

int open(const char* path, int flags, ...) {
    mode_t mode = 0;
    MODE_ARGUMENT(flags, mode);
    return do_open("open", path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    MODE_ARGUMENT(flags, mode);
    return do_open("open", path, flags, mode);
}

static int do_openat(int dirfd, const char* path, int flags, mode_t mode) {
    struct where w;
    ensure_configured();
    where_at(&w, dirfd, path);
    FAIL(decide("openat", path, -1), "openat", -1, &w);
    int (*real)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))next_function("openat");
    return (int)logged("openat", real(dirfd, path, flags, mode), -1, &w, NULL, 0);
}

int openat(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    MODE_ARGUMENT(flags, mode);
    return do_openat(dirfd, path, flags, mode);
}

int openat64(int dirfd, const char* path, int flags, ...) {
    mode_t mode = 0;
    MODE_ARGUMENT(flags, mode);
    return do_openat(dirfd, path, flags, mode);
}

/* A call on a descriptor: its path is taken before the call (close ends it). */
#define FD_CALL(name, fd, call)                  \
    struct where w;                              \
    ensure_configured();                         \
    where_fd(&w, (fd));                          \
    FAIL(decide(#name, NULL, (fd)), #name, (fd), &w); \
    return logged(#name, (call), (fd), &w, NULL, 0)

/* A call that names a path. */
#define PATH_CALL(name, dirfd, path, call)       \
    struct where w;                              \
    ensure_configured();                         \
    where_at(&w, (dirfd), (path));               \
    FAIL(decide(#name, w.path, -1), #name, -1, &w); \
    return logged(#name, (call), -1, &w, NULL, 0)

ssize_t read(int fd, void* buffer, size_t count) {
    struct where w;
    ensure_configured();
    where_fd(&w, fd);
    const int act = decide("read", NULL, fd);
    FAIL(act, "read", fd, &w);
    if (act == ACT_SHORT && count > 1) count /= 2;
    return logged("read", REAL(read)(fd, buffer, count), fd, &w, NULL, 0);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    struct where w;
    ensure_configured();
    where_fd(&w, fd);
    const int act = decide("write", NULL, fd);
    FAIL(act, "write", fd, &w);
    if (act == ACT_SHORT && count > 1) count /= 2;
    const ssize_t n = REAL(write)(fd, buffer, count);
    return logged("write", n, fd, &w, shown_bytes(fd, buffer, n), n > 0 ? (size_t)n : 0);
}

int fsync(int fd) { FD_CALL(fsync, fd, REAL(fsync)(fd)); }

int fdatasync(int fd) { FD_CALL(fdatasync, fd, REAL(fdatasync)(fd)); }

int syncfs(int fd) { FD_CALL(syncfs, fd, REAL(syncfs)(fd)); }

static int do_rename(const char* name, int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    struct where w, w_to;
    ensure_configured();
    where_at(&w, from_dir, from);
    where_at(&w_to, to_dir, to);
    FAIL(decide(name, from, -1), name, -1, &w);
    int rc;
    if (strcmp(name, "rename") == 0)
        rc = REAL(rename)(from, to);
    else if (strcmp(name, "renameat") == 0)
        rc = REAL(renameat)(from_dir, from, to_dir, to);
    else
        rc = REAL(renameat2)(from_dir, from, to_dir, to, flags);
    return (int)logged(name, rc, -1, &w, w_to.path, strlen(w_to.path));
}

int rename(const char* from, const char* to) { return do_rename("rename", AT_FDCWD, from, AT_FDCWD, to, 0); }

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    return do_rename("renameat", from_dir, from, to_dir, to, 0);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    return do_rename("renameat2", from_dir, from, to_dir, to, flags);
}

int close(int fd) {
    struct where w;
    ensure_configured();
    where_fd(&w, fd);
    const int act = decide("close", NULL, fd);
    const int rc = REAL(close)(fd);
    FAIL(act, "close", fd, &w);
    return (int)logged("close", rc, fd, &w, NULL, 0);
}

int mkdir(const char* path, mode_t mode) { PATH_CALL(mkdir, AT_FDCWD, path, REAL(mkdir)(path, mode)); }

int mkdirat(int dirfd, const char* path, mode_t mode) {
    PATH_CALL(mkdirat, dirfd, path, REAL(mkdirat)(dirfd, path, mode));
}

int fchmod(int fd, mode_t mode) { FD_CALL(fchmod, fd, REAL(fchmod)(fd, mode)); }

int fchown(int fd, uid_t owner, gid_t group) { FD_CALL(fchown, fd, REAL(fchown)(fd, owner, group)); }

int unlink(const char* path) { PATH_CALL(unlink, AT_FDCWD, path, REAL(unlink)(path)); }

int unlinkat(int dirfd, const char* path, int flags) {
    PATH_CALL(unlinkat, dirfd, path, REAL(unlinkat)(dirfd, path, flags));
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
    PATH_CALL(readlink, AT_FDCWD, path, REAL(readlink)(path, buffer, size));
}

int stat(const char* path, struct stat* st) { PATH_CALL(stat, AT_FDCWD, path, REAL(stat)(path, st)); }

int lstat(const char* path, struct stat* st) { PATH_CALL(lstat, AT_FDCWD, path, REAL(lstat)(path, st)); }

int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
    PATH_CALL(fstatat, dirfd, path, REAL(fstatat)(dirfd, path, st, flags));
}

int fstatat64(int dirfd, const char* path, struct stat64* st, int flags) {
    PATH_CALL(fstatat, dirfd, path, REAL(fstatat64)(dirfd, path, st, flags));
}

int fstat(int fd, struct stat* st) { FD_CALL(fstat, fd, REAL(fstat)(fd, st)); }

int link(const char* from, const char* to) {
    struct where w, w_to;
    ensure_configured();
    where_at(&w, AT_FDCWD, from);
    where_at(&w_to, AT_FDCWD, to);
    FAIL(decide("link", from, -1), "link", -1, &w);
    return (int)logged("link", REAL(link)(from, to), -1, &w, w_to.path, strlen(w_to.path));
}

int futimens(int fd, const struct timespec times[2]) { FD_CALL(futimens, fd, REAL(futimens)(fd, times)); }

int symlink(const char* target, const char* path) {
    PATH_CALL(symlink, AT_FDCWD, path, REAL(symlink)(target, path));
}
