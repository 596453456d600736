/*
 * oldfmt_example_convert_folder
 * oldfmt_example_convert_folder [-j N] RELEASE FOLDER OUTPUT_FOLDER
 *
 * Converts every data file below FOLDER for RELEASE into OUTPUT_FOLDER, each
 * under its path below FOLDER, with liboldfmt's batch engine: the walk, the
 * output names and their check, the N worker threads (default 1) and the
 * durable writes of `oldfmt convert -r -o OUTPUT_FOLDER FOLDER`. Prints each
 * file's record as a JSON line, in input order, as soon as it and every
 * earlier one are done, then the summary line: the lines of
 * `oldfmt convert -r --json`. Ctrl-C stops the run once the files under way
 * are written whole and told.
 *
 * Exits 0 when every file converted or copied, 1 when one was skipped or
 * failed (or the run was stopped), 2 for a wrong command line or a plan that
 * does not hold (two inputs with one output, an output that is an input).
 *
 * Written in C99, to show that the library's header is plain C.
 */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <oldfmt/oldfmt.h>

static const char *const program = "oldfmt_example_convert_folder";

/* The batch that Ctrl-C stops: oldfmt_batch_cancel() is only an atomic
 * store, which a signal handler may make. */
static oldfmt_batch *volatile running = NULL;

static void on_interrupt(int signal_number) {
    (void)signal_number;
    oldfmt_batch_cancel(running);
}

/* Each file's record, as it comes. */
static void print_result(void *context, const oldfmt_batch_result *result) {
    (void)context;
    fwrite(result->json, 1, result->json_length, stdout);
    fputc('\n', stdout);
}

static int usage(void) {
    fprintf(stderr, "usage: %s [-j N] RELEASE FOLDER OUTPUT_FOLDER\n", program);
    return 2;
}

int main(int argc, char **argv) {
    oldfmt_convert_options convert;
    oldfmt_batch_options options;
    oldfmt_batch *batch = NULL;
    oldfmt_status status;
    const char *problems;
    const char *paths[1];
    unsigned threads = 1;
    int first = 1;

    if (argc == 6 && strcmp(argv[1], "-j") == 0) {
        char *end = NULL;
        const long n = strtol(argv[2], &end, 10);
        if (end == argv[2] || *end != '\0' || n < 1 || n > 256) return usage();
        threads = (unsigned)n;
        first = 3;
    } else if (argc != 4) {
        return usage();
    }

    memset(&convert, 0, sizeof convert);
    convert.struct_size = sizeof convert;
    convert.release = argv[first];
    convert.kind = OLDFMT_KIND_AUTO;

    paths[0] = argv[first + 1];
    memset(&options, 0, sizeof options);
    options.struct_size = sizeof options;
    options.operation = OLDFMT_OPERATION_CONVERT;
    options.convert = &convert;
    options.paths = paths;
    options.path_count = 1;
    options.output_dir = argv[first + 2];
    options.flags = OLDFMT_BATCH_RECURSIVE;
    options.threads = threads;
    options.on_result = print_result;

    status = oldfmt_batch_new(&options, &batch);
    if (status != OLDFMT_STATUS_OK) {
        fprintf(stderr, "%s: %s\n", program, oldfmt_status_message(status));
        return status == OLDFMT_STATUS_OUT_OF_MEMORY ? 1 : 2;
    }
    problems = oldfmt_batch_problems(batch, NULL);
    if (problems[0] != '\0') {
        fprintf(stderr, "%s: %s\n", program, problems);
        oldfmt_batch_free(batch);
        return 2;
    }

    running = batch;
    signal(SIGINT, on_interrupt);
    status = oldfmt_batch_run(batch);
    signal(SIGINT, SIG_DFL);
    running = NULL;

    if (status == OLDFMT_STATUS_OK) {
        printf("%s\n", oldfmt_batch_summary_json(batch, NULL));
    } else {
        fprintf(stderr, "%s: %s after %zu of %zu files\n", program, oldfmt_status_message(status),
                oldfmt_batch_count(batch, OLDFMT_OUTCOME_CONVERTED) + oldfmt_batch_count(batch, OLDFMT_OUTCOME_COPIED) +
                    oldfmt_batch_count(batch, OLDFMT_OUTCOME_SKIPPED) + oldfmt_batch_count(batch, OLDFMT_OUTCOME_FAILED),
                oldfmt_batch_size(batch));
    }
    {
        const int exit_status = status == OLDFMT_STATUS_OK ? oldfmt_batch_exit_status(batch) : 1;
        oldfmt_batch_free(batch);
        return fflush(stdout) == 0 ? exit_status : 1;
    }
}
