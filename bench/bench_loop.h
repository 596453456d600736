/* What the C benchmark loops share: a monotonic clock in milliseconds, a
 * whole file read into memory, and the median, minimum and maximum of the
 * timed runs. */
#ifndef OLDFMT_BENCH_LOOP_H
#define OLDFMT_BENCH_LOOP_H

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static inline double bench_now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* The bytes of the file at `path` (freed with free()), *size their number;
 * null when it cannot be read whole. */
static inline unsigned char *bench_read_file(const char *path, size_t *size) {
    FILE *in = fopen(path, "rb");
    if (in == NULL) return NULL;
    unsigned char *bytes = NULL;
    long length = -1;
    if (fseek(in, 0, SEEK_END) == 0 && (length = ftell(in)) >= 0) {
        rewind(in);
        bytes = malloc(length > 0 ? (size_t)length : 1);
        if (bytes != NULL && fread(bytes, 1, (size_t)length, in) != (size_t)length) {
            free(bytes);
            bytes = NULL;
        }
    }
    fclose(in);
    *size = bytes != NULL ? (size_t)length : 0;
    return bytes;
}

static inline int bench_by_value(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

/* Sorts the `runs` times and prints "median minimum maximum" with three
 * decimals, without the line's end. */
static inline void bench_print_times(double *times, int runs) {
    qsort(times, (size_t)runs, sizeof(double), bench_by_value);
    printf("%.3f %.3f %.3f", times[runs / 2], times[0], times[runs - 1]);
}

#endif
