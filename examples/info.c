/*
 * oldfmt_example_info
 * oldfmt_example_info KIND FILE...
 *
 * Without arguments, prints the version of liboldfmt and its table of kinds.
 * With a kind (a kind name or its tool's name) and files, reads each file as
 * a container of that kind and prints its header fields, its body and what
 * the kind's tool would do with it. Exits 0 when every file could be read,
 * 1 otherwise.
 *
 * Written in C99, to show that the library's header is plain C.
 */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <oldfmt/oldfmt.h>

static const char *const program = "oldfmt_example_info";

static const char *container_name(oldfmt_container container) {
    return container == OLDFMT_CONTAINER_COMPRESSED ? "compressed" : "plain";
}

static void print_kinds(void) {
    int k;
    printf("liboldfmt %s\n", oldfmt_version());
    printf("%-13s %-20s %-10s %6s %6s\n", "kind", "tool", "container", "target", "source");
    for (k = 0; k < OLDFMT_KIND_COUNT; ++k) {
        const oldfmt_kind_info *info = oldfmt_kind_get((oldfmt_kind)k);
        char source[16] = "-";
        if (info->source_version != OLDFMT_NO_VERSION) sprintf(source, "%d", info->source_version);
        printf("%-13s %-20s %-10s %6d %6s\n", info->name, info->tool_name, container_name(info->container),
               info->target_version, source);
    }
}

/* Reads the whole file into memory that the caller frees; at most as much as
 * a reader ever looks at (header, largest stored data, pad bytes). */
static unsigned char *read_file(const char *path, size_t *size) {
    const size_t most = OLDFMT_HEADER_SIZE + (size_t)OLDFMT_MAX_STORED_LENGTH + 1;
    size_t got = 0, capacity = 65536;
    unsigned char *bytes = malloc(capacity);
    FILE *file = fopen(path, "rb");
    int failed;
    if (bytes == NULL || file == NULL) {
        int saved = bytes == NULL ? ENOMEM : errno;
        free(bytes);
        if (file != NULL) fclose(file);
        errno = saved;
        return NULL;
    }
    for (;;) {
        size_t n;
        if (got == capacity) {
            unsigned char *larger;
            capacity = capacity * 2 < most ? capacity * 2 : most;
            larger = realloc(bytes, capacity);
            if (larger == NULL) {
                free(bytes);
                fclose(file);
                errno = ENOMEM;
                return NULL;
            }
            bytes = larger;
        }
        n = fread(bytes + got, 1, capacity - got, file);
        got += n;
        if (n == 0 || got == most) break;
    }
    failed = ferror(file);
    fclose(file);
    if (failed) {
        free(bytes);
        errno = EIO;
        return NULL;
    }
    *size = got;
    return bytes;
}

static const char *reader_failure(int reader_result) {
    switch (reader_result) {
        case OLDFMT_READ_BAD_LENGTH: return "stored length 0 or above the limit";
        case OLDFMT_READ_TRUNCATED: return "shorter than its stored length";
        case OLDFMT_READ_INFLATE_FAILED: return "damaged compressed data or body above the limit";
        default: return "cannot be read";
    }
}

static void print_hex(const unsigned char *bytes, size_t n) {
    size_t i;
    for (i = 0; i < n; ++i) printf("%02x", bytes[i]);
}

/* Prints what FILE holds; returns 1 when it could be read as a container. */
static int print_file(const oldfmt_kind_info *kind, const char *path) {
    size_t size = 0;
    unsigned char *file = read_file(path, &size);
    unsigned char *body = NULL;
    oldfmt_file_info info = {0};
    oldfmt_status status;
    info.struct_size = sizeof info;
    if (file == NULL) {
        fprintf(stderr, "%s: %s: cannot read: %s\n", program, path, strerror(errno));
        return 0;
    }
    status = oldfmt_read(file, size, kind->container, &info, &body);
    free(file);
    if (status != OLDFMT_STATUS_OK && status != OLDFMT_STATUS_UNREADABLE) {
        fprintf(stderr, "%s: %s: %s\n", program, path, oldfmt_status_message(status));
        return 0;
    }
    printf("%s: %s container, reader result %d\n", path, container_name(info.container), info.reader_result);
    printf("%s: stored length %lu, user mark 0x%02x, checksum ", path, (unsigned long)info.stored_length,
           info.user_mark);
    print_hex(info.checksum_stored, 4);
    printf(info.checksum_ok ? " (ok)\n" : " (computed ");
    if (!info.checksum_ok) {
        print_hex(info.checksum_computed, 4);
        printf(")\n");
    }
    if (status != OLDFMT_STATUS_OK) {
        fprintf(stderr, "%s: %s: %s (reader result %d)\n", program, path, reader_failure(info.reader_result),
                info.reader_result);
        return 0;
    }
    printf("%s: body %lu bytes", path, (unsigned long)info.body_length);
    if (info.has_version) {
        oldfmt_action action = oldfmt_kind_action(kind->kind, info.version);
        printf(", version %d: %s\n", info.version,
               action == OLDFMT_ACTION_COPY      ? "kept"
               : action == OLDFMT_ACTION_CONVERT ? "converted"
                                                 : "refused");
    } else {
        printf(", no version byte\n");
    }
    if (body != NULL) {
        printf("%s: body starts ", path);
        print_hex(body, info.body_length < 16 ? info.body_length : 16);
        printf("\n");
    }
    oldfmt_free(body);
    return 1;
}

int main(int argc, char **argv) {
    oldfmt_kind kind;
    int i, all_read = 1;
    if (argc == 1) {
        print_kinds();
        return 0;
    }
    if (argc < 3) {
        fprintf(stderr, "usage: %s [KIND FILE...]\n", program);
        return 1;
    }
    if (oldfmt_kind_find(argv[1], &kind) != OLDFMT_STATUS_OK) {
        fprintf(stderr, "%s: unknown kind \"%s\"\n", program, argv[1]);
        return 1;
    }
    for (i = 2; i < argc; ++i)
        if (!print_file(oldfmt_kind_get(kind), argv[i])) all_read = 0;
    return all_read ? 0 : 1;
}
