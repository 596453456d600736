/* Preloaded into a program (LD_PRELOAD) to refuse one of its allocations:
 * the one numbered OLDFMT_FAIL_ALLOCATION (0, 1, ...) among those asked for
 * from the start of main() to its end, in any thread; -1 or unset refuses
 * none. When the program exits, OLDFMT_FAIL_REPORT (a path) gets one line,
 * "<allocations counted> <1 when the refusal happened, else 0>", so that a
 * test can go on to the next number until a run reaches no refusal.
 *
 * The program itself stays as built: main() is found by taking the place of
 * __libc_start_main, and every allocation function of the C library (which
 * the C++ operator new uses too) is replaced. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* old, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static atomic_bool armed;
static atomic_long counted;
static atomic_bool refused;
static long refuse_at = -1;

static int refuse(void) {
    if (!atomic_load(&armed)) return 0;
    if (atomic_fetch_add(&counted, 1) != refuse_at) return 0;
    atomic_store(&refused, 1);
    errno = ENOMEM;
    return 1;
}

void* malloc(size_t size) { return refuse() ? NULL : __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return refuse() ? NULL : __libc_calloc(count, size); }
void* realloc(void* old, size_t size) { return refuse() ? NULL : __libc_realloc(old, size); }
void* memalign(size_t alignment, size_t size) { return refuse() ? NULL : __libc_memalign(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
void* valloc(size_t size) { return memalign((size_t)sysconf(_SC_PAGESIZE), size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    void* p = memalign(alignment, size);
    if (p == NULL) return ENOMEM;
    *out = p;
    return 0;
}

typedef int (*main_function)(int, char**, char**);
static main_function real_main;

static int counted_main(int argc, char** argv, char** envp) {
    const char* at = getenv("OLDFMT_FAIL_ALLOCATION");
    refuse_at = at ? atol(at) : -1;
    atomic_store(&armed, 1);
    const int status = real_main(argc, argv, envp);
    atomic_store(&armed, 0);
    return status;
}

__attribute__((destructor)) static void report(void) {
    atomic_store(&armed, 0);
    const char* path = getenv("OLDFMT_FAIL_REPORT");
    if (path == NULL) return;
    char line[64];
    const int n = snprintf(line, sizeof line, "%ld %d\n", atomic_load(&counted), atomic_load(&refused) ? 1 : 0);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, line, (size_t)n) != n) {
        /* the test finds the report short and says so */
    }
    close(fd);
}

typedef int (*start_function)(main_function, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);

int __libc_start_main(main_function main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtld_fini)(void), void* stack_end) {
    real_main = main;
    start_function next;
    *(void**)&next = dlsym(RTLD_NEXT, "__libc_start_main");  /* the POSIX way to take a function from dlsym */
    return next(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}
