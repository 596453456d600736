/* oldfmt_bench_convert RELEASE FILE RUNS [--losses]: converts FILE (held in
 * memory) RUNS times in a row with oldfmt_convert(), as the WebAssembly
 * build's benchmark does in its own engine, and prints the median, minimum
 * and maximum time of one conversion in milliseconds. The native side of the
 * wasm comparison. With --losses each conversion also reports its losses
 * (oldfmt_convert_losses), for the cost of the report. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench_loop.h"
#include "oldfmt/oldfmt.h"

int main(int argc, char **argv) {
    const int with_losses = argc == 5 && strcmp(argv[4], "--losses") == 0;
    const int runs = argc == 4 || with_losses ? atoi(argv[3]) : 0;
    size_t size = 0;
    unsigned char *file = runs > 0 ? bench_read_file(argv[2], &size) : NULL;
    if (file == NULL || runs < 1) {
        fprintf(stderr, "usage: oldfmt_bench_convert RELEASE FILE RUNS [--losses]\n");
        return 2;
    }
    double *times = malloc(sizeof(double) * (size_t)runs);
    if (times == NULL) return 1;
    oldfmt_convert_options options = {sizeof options, argv[1], OLDFMT_KIND_AUTO, 0};
    for (int i = -1; i < runs; ++i) {  /* one warm-up */
        oldfmt_conversion result;
        memset(&result, 0, sizeof result);
        result.struct_size = sizeof result;
        oldfmt_losses losses;
        memset(&losses, 0, sizeof losses);
        losses.struct_size = sizeof losses;
        const double start = bench_now_ms();
        const oldfmt_status status = with_losses ? oldfmt_convert_losses(file, size, &options, &result, &losses)
                                                 : oldfmt_convert(file, size, &options, &result);
        oldfmt_free(losses.losses);
        const double took = bench_now_ms() - start;
        oldfmt_free(result.output);
        if (status != OLDFMT_STATUS_OK) {
            fprintf(stderr, "oldfmt_bench_convert: %s\n", oldfmt_status_name(status));
            return 1;
        }
        if (i >= 0) times[i] = took;
    }
    bench_print_times(times, runs);
    printf("\n");
    free(times);
    free(file);
    return 0;
}
