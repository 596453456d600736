/* oldfmt_bench_report RELEASE RUNS FILE...: converts every FILE (all held in
 * memory) RUNS times over, each with oldfmt_report_new() and its JSON and
 * output taken, as the Python module does per call, and prints the median,
 * minimum and maximum time of one pass over all files in milliseconds. The
 * C side of the Python module's benchmark (scripts/bench-python.sh). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "oldfmt/oldfmt.h"

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int by_value(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

int main(int argc, char **argv) {
    const int runs = argc > 3 ? atoi(argv[2]) : 0;
    if (runs < 1) {
        fprintf(stderr, "usage: oldfmt_bench_report RELEASE RUNS FILE...\n");
        return 2;
    }
    const int count = argc - 3;
    unsigned char **files = calloc((size_t)count, sizeof *files);
    size_t *sizes = calloc((size_t)count, sizeof *sizes);
    double *times = malloc(sizeof(double) * (size_t)runs);
    if (files == NULL || sizes == NULL || times == NULL) return 1;
    for (int i = 0; i < count; ++i) {
        FILE *in = fopen(argv[3 + i], "rb");
        if (in == NULL) return 1;
        fseek(in, 0, SEEK_END);
        const long size = ftell(in);
        rewind(in);
        files[i] = malloc(size > 0 ? (size_t)size : 1);
        if (files[i] == NULL || fread(files[i], 1, (size_t)size, in) != (size_t)size) return 1;
        sizes[i] = (size_t)size;
        fclose(in);
    }
    const oldfmt_convert_options options = {sizeof options, argv[1], OLDFMT_KIND_AUTO, 0};
    size_t checksum = 0;  /* keeps the work observable */
    for (int run = -1; run < runs; ++run) {  /* one warm-up */
        const double start = now_ms();
        for (int i = 0; i < count; ++i) {
            oldfmt_report *report = NULL;
            if (oldfmt_report_new(OLDFMT_OPERATION_CONVERT, files[i], sizes[i], &options, &report) != OLDFMT_STATUS_OK)
                return 1;
            size_t length = 0, size = 0;
            const char *json = oldfmt_report_json(report, &length);
            checksum += length + (size_t)json[0] + (size_t)oldfmt_report_outcome(report);
            unsigned char *output = oldfmt_report_take_output(report, &size);
            checksum += size;
            oldfmt_free(output);
            oldfmt_report_free(report);
        }
        if (run >= 0) times[run] = now_ms() - start;
    }
    qsort(times, (size_t)runs, sizeof(double), by_value);
    printf("%.3f %.3f %.3f %zu\n", times[runs / 2], times[0], times[runs - 1], checksum);
    return 0;
}
