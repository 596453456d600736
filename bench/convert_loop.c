/* oldfmt_bench_convert RELEASE FILE RUNS [--losses]: converts FILE (held in
 * memory) RUNS times in a row with oldfmt_convert(), as the WebAssembly
 * build's benchmark does in its own engine, and prints the median, minimum
 * and maximum time of one conversion in milliseconds. The native side of the
 * wasm comparison. With --losses each conversion also reports its losses
 * (oldfmt_convert_losses), for the cost of the report. */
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
    const int with_losses = argc == 5 && strcmp(argv[4], "--losses") == 0;
    const int runs = argc == 4 || with_losses ? atoi(argv[3]) : 0;
    FILE *in = runs > 0 ? fopen(argv[2], "rb") : NULL;
    if (in == NULL || runs < 1) {
        fprintf(stderr, "usage: oldfmt_bench_convert RELEASE FILE RUNS [--losses]\n");
        return 2;
    }
    fseek(in, 0, SEEK_END);
    const long size = ftell(in);
    rewind(in);
    unsigned char *file = malloc(size > 0 ? (size_t)size : 1);
    double *times = malloc(sizeof(double) * (size_t)runs);
    if (file == NULL || times == NULL || fread(file, 1, (size_t)size, in) != (size_t)size) return 1;
    fclose(in);
    oldfmt_convert_options options = {sizeof options, argv[1], OLDFMT_KIND_AUTO, 0};
    for (int i = -1; i < runs; ++i) {  /* one warm-up */
        oldfmt_conversion result;
        memset(&result, 0, sizeof result);
        result.struct_size = sizeof result;
        oldfmt_losses losses;
        memset(&losses, 0, sizeof losses);
        losses.struct_size = sizeof losses;
        const double start = now_ms();
        const oldfmt_status status = with_losses ? oldfmt_convert_losses(file, (size_t)size, &options, &result, &losses)
                                                 : oldfmt_convert(file, (size_t)size, &options, &result);
        oldfmt_free(losses.losses);
        const double took = now_ms() - start;
        oldfmt_free(result.output);
        if (status != OLDFMT_STATUS_OK) {
            fprintf(stderr, "oldfmt_bench_convert: %s\n", oldfmt_status_name(status));
            return 1;
        }
        if (i >= 0) times[i] = took;
    }
    qsort(times, (size_t)runs, sizeof(double), by_value);
    printf("%.3f %.3f %.3f\n", times[runs / 2], times[0], times[runs - 1]);
    free(times);
    free(file);
    return 0;
}
