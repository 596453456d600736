/* oldfmt_bench_report RELEASE RUNS FILE...: converts every FILE (all held in
 * memory) RUNS times over, each with oldfmt_report_new() and its JSON and
 * output taken, as the Python module does per call, and prints the median,
 * minimum and maximum time of one pass over all files in milliseconds. The
 * C side of the Python module's benchmark (scripts/bench-python.sh). */
#include <stdio.h>
#include <stdlib.h>

#include "bench_loop.h"
#include "oldfmt/oldfmt.h"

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
    for (int i = 0; i < count; ++i)
        if ((files[i] = bench_read_file(argv[3 + i], &sizes[i])) == NULL) return 1;
    const oldfmt_convert_options options = {sizeof options, argv[1], OLDFMT_KIND_AUTO, 0};
    size_t checksum = 0;  /* keeps the work observable */
    for (int run = -1; run < runs; ++run) {  /* one warm-up */
        const double start = bench_now_ms();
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
        if (run >= 0) times[run] = bench_now_ms() - start;
    }
    bench_print_times(times, runs);
    printf(" %zu\n", checksum);
    return 0;
}
