/* A fault injector, preloaded (LD_PRELOAD) into a real program under test.
 * It counts the program's calls of each I/O function below and acts once, at
 * the Nth call of one of them; every other call goes through untouched.
 *
 *   OLDFMT_FAULT_CALL    the function: open (open64 too), openat (openat64),
 *                        read, write, fsync, fdatasync, syncfs, rename,
 *                        renameat, renameat2, close, mkdir, mkdirat, fchmod,
 *                        fchown, unlink, unlinkat, readlink, stat, lstat,
 *                        fstat, link, symlink
 *   OLDFMT_FAULT_N       which call, counted from 1 over all threads
 *   OLDFMT_FAULT_ACTION  an errno name (EIO, ENOSPC, EINTR, ...): the call
 *                        fails with it without being made (close is made
 *                        first, as Linux releases the descriptor whatever
 *                        close returns); "short": a read or write of more
 *                        than one byte moves half of them; "kill": the
 *                        process ends by SIGKILL before the call, a crash
 *   OLDFMT_FAULT_MARKER  a file created when the Nth call is reached, with
 *                        one line: "<function> <N> <action> <path>", the path
 *                        the call names, or the descriptor's path
 *
 * Without OLDFMT_FAULT_CALL it counts nothing and passes every call through.
 * Only the program it is preloaded into is counted: the variables are set in
 * that program's environment alone. Its own work uses raw system calls, never
 * the functions it wraps. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { ACT_NONE, ACT_ERRNO, ACT_SHORT, ACT_KILL };

static char target_call[32];
static long target_n;
static int action = ACT_NONE;
static int action_errno;
static const char* action_text = "";
static const char* marker;
static atomic_long calls;
static atomic_int configured; /* 0 not yet, 1 configuring, 2 done */

struct errno_name {
    const char* name;
    int value;
};
static const struct errno_name errno_names[] = {
    {"EIO", EIO},     {"ENOSPC", ENOSPC}, {"EINTR", EINTR},   {"EDQUOT", EDQUOT}, {"EACCES", EACCES},
    {"EPERM", EPERM}, {"ENOMEM", ENOMEM}, {"EROFS", EROFS},   {"EMFILE", EMFILE}, {"ENOENT", ENOENT},
    {"EFBIG", EFBIG}, {"EAGAIN", EAGAIN}, {"EBADF", EBADF},   {"EEXIST", EEXIST}, {"EXDEV", EXDEV},
};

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
        } else {
            for (size_t i = 0; i < sizeof errno_names / sizeof errno_names[0]; ++i)
                if (strcmp(act, errno_names[i].name) == 0) {
                    action = ACT_ERRNO;
                    action_errno = errno_names[i].value;
                }
        }
        if (action == ACT_NONE || target_n <= 0) {
            static const char text[] = "fault_injector: bad OLDFMT_FAULT_* settings\n";
            syscall(SYS_write, 2, text, sizeof text - 1);
            syscall(SYS_exit_group, 125);
        }
    }
    atomic_store(&configured, 2);
}

static void append(char* out, size_t size, const char* text) {
    const size_t used = strlen(out);
    if (used + 1 < size) strncat(out, text, size - used - 1);
}

static void write_marker(const char* name, long n, const char* path, int fd) {
    if (!marker) return;
    char fd_path[4096] = "";
    if (!path && fd >= 0) {
        char link[64];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        const long got = syscall(SYS_readlinkat, AT_FDCWD, link, fd_path, sizeof fd_path - 1);
        fd_path[got > 0 ? got : 0] = '\0';
        path = fd_path;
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
    if (atomic_load(&configured) != 2) configure();
    if (action == ACT_NONE || strcmp(name, target_call) != 0) return ACT_NONE;
    const long n = atomic_fetch_add(&calls, 1) + 1;
    if (n != target_n) return ACT_NONE;
    write_marker(name, n, path, fd);
    if (action == ACT_KILL) {
        syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
        for (;;) pause();
    }
    return action;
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

/* The errno action for calls that return int. */
#define FAIL_INT(act)            \
    if ((act) == ACT_ERRNO) {    \
        errno = action_errno;    \
        return -1;               \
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
    FAIL_INT(decide(name, path, -1));
    int (*real)(const char*, int, ...) = (int (*)(const char*, int, ...))next_function("open");
    return real(path, flags, mode);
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
    FAIL_INT(decide("openat", path, -1));
    int (*real)(int, const char*, int, ...) = (int (*)(int, const char*, int, ...))next_function("openat");
    return real(dirfd, path, flags, mode);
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

ssize_t read(int fd, void* buffer, size_t count) {
    const int act = decide("read", NULL, fd);
    FAIL_INT(act);
    if (act == ACT_SHORT && count > 1) count /= 2;
    return REAL(read)(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count) {
    const int act = decide("write", NULL, fd);
    FAIL_INT(act);
    if (act == ACT_SHORT && count > 1) count /= 2;
    return REAL(write)(fd, buffer, count);
}

int fsync(int fd) {
    FAIL_INT(decide("fsync", NULL, fd));
    return REAL(fsync)(fd);
}

int fdatasync(int fd) {
    FAIL_INT(decide("fdatasync", NULL, fd));
    return REAL(fdatasync)(fd);
}

int syncfs(int fd) {
    FAIL_INT(decide("syncfs", NULL, fd));
    return REAL(syncfs)(fd);
}

int rename(const char* from, const char* to) {
    FAIL_INT(decide("rename", from, -1));
    return REAL(rename)(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
    FAIL_INT(decide("renameat", from, -1));
    return REAL(renameat)(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
    FAIL_INT(decide("renameat2", from, -1));
    return REAL(renameat2)(from_dir, from, to_dir, to, flags);
}

int close(int fd) {
    const int act = decide("close", NULL, fd);
    const int rc = REAL(close)(fd);
    FAIL_INT(act);
    return rc;
}

int mkdir(const char* path, mode_t mode) {
    FAIL_INT(decide("mkdir", path, -1));
    return REAL(mkdir)(path, mode);
}

int mkdirat(int dirfd, const char* path, mode_t mode) {
    FAIL_INT(decide("mkdirat", path, -1));
    return REAL(mkdirat)(dirfd, path, mode);
}

int fchmod(int fd, mode_t mode) {
    FAIL_INT(decide("fchmod", NULL, fd));
    return REAL(fchmod)(fd, mode);
}

int fchown(int fd, uid_t owner, gid_t group) {
    FAIL_INT(decide("fchown", NULL, fd));
    return REAL(fchown)(fd, owner, group);
}

int unlink(const char* path) {
    FAIL_INT(decide("unlink", path, -1));
    return REAL(unlink)(path);
}

int unlinkat(int dirfd, const char* path, int flags) {
    FAIL_INT(decide("unlinkat", path, -1));
    return REAL(unlinkat)(dirfd, path, flags);
}

ssize_t readlink(const char* path, char* buffer, size_t size) {
    FAIL_INT(decide("readlink", path, -1));
    return REAL(readlink)(path, buffer, size);
}

int stat(const char* path, struct stat* st) {
    FAIL_INT(decide("stat", path, -1));
    return REAL(stat)(path, st);
}

int lstat(const char* path, struct stat* st) {
    FAIL_INT(decide("lstat", path, -1));
    return REAL(lstat)(path, st);
}

int fstat(int fd, struct stat* st) {
    FAIL_INT(decide("fstat", NULL, fd));
    return REAL(fstat)(fd, st);
}

int link(const char* from, const char* to) {
    FAIL_INT(decide("link", from, -1));
    return REAL(link)(from, to);
}

int symlink(const char* target, const char* path) {
    FAIL_INT(decide("symlink", path, -1));
    return REAL(symlink)(target, path);
}
