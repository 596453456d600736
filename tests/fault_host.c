/* A small C host of the library for the fault matrix: writes SIZE bytes of a
 * fixed pattern to PATH with oldfmt_write_file() and prints "OK", or the
 * status and the errno's text. Exits 0 on OK, 1 otherwise. */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "oldfmt/oldfmt.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s PATH SIZE\n", argv[0]);
        return 2;
    }
    const size_t size = (size_t)strtoul(argv[2], NULL, 10);
    unsigned char* data = malloc(size ? size : 1);
    if (!data) return 2;
    for (size_t i = 0; i < size; ++i) data[i] = (unsigned char)(i * 7 + i / 251);
    const oldfmt_status status = oldfmt_write_file(argv[1], data, size);
    const int error = errno;
    free(data);
    if (status == OLDFMT_STATUS_OK) {
        printf("OK\n");
        return 0;
    }
    printf("%s: %s\n", oldfmt_status_name(status), strerror(error));
    return 1;
}
