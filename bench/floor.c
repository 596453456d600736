/* oldfmt_floor FORM INPUT OUTPUT [BODY]: the least work that any tool can do
 * to turn INPUT into OUTPUT, for the benchmarks to compare the tools against.
 * FORM is "plain" or "compressed". Without BODY the output body is the input's
 * own body, as for a tool that copies it; with BODY it is the bytes of the
 * file BODY, the body that a tool's converter made, so that the floor deflates,
 * sums and writes exactly what the tool does. Either way OUTPUT gets the same
 * bytes as the tool writes (pad bytes 0xEE for a plain body, 0 for a stream).
 *
 * It does only what no tool can avoid: read the input file (one read), inflate
 * its stream (compressed form), deflate the output body at level 6 (compressed
 * form), compute the container checksum, which is part of the output, write
 * the new file beside OUTPUT, sync it and rename it over OUTPUT. It converts
 * nothing: reading BODY stands in for making the output body, which has to be
 * in memory to be deflated or written in one piece.
 *
 * It is C, linked to nothing but the C library and zlib, so that its start-up
 * is the least a program of this system can have: for a small file start-up is
 * most of a run. */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

enum { kHeaderSize = 48, kChecksumAt = 36, kStoredLengthAt = 40 };
#define kZlibCapacity ((size_t)0x600000)
#define kPlainPad 0xEE

static size_t padded(size_t n) { return (n + 3) & ~(size_t)3; }

/* Reads the whole file with one read into a fresh buffer with room for
 * `extra` bytes more. Returns the buffer and its size in *size; NULL on
 * failure. */
static uint8_t* read_file(const char* path, size_t extra, size_t* size) {
    const int fd = open(path, O_RDONLY);
    struct stat st;
    if (fd < 0) return NULL;
    if (fstat(fd, &st) != 0) {
        close(fd);
        return NULL;
    }
    const size_t n = (size_t)st.st_size;
    uint8_t* bytes = malloc(n + extra);
    if (bytes == NULL || read(fd, bytes, n) != (ssize_t)n) {
        free(bytes);
        close(fd);
        return NULL;
    }
    close(fd);
    *size = n;
    return bytes;
}

/* XOR of 4-byte words, taken eight bytes at a time; both halves of the 64-bit
 * sum are sums of 4-byte words of the data, so folding them gives the same. */
static void set_checksum(uint8_t* header, const uint8_t* data, size_t size) {
    uint64_t acc = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        memcpy(&word, data + i, 8);
        acc ^= word;
    }
    uint32_t sum = (uint32_t)acc ^ (uint32_t)(acc >> 32);
    if (i < size) {
        uint32_t word;
        memcpy(&word, data + i, 4);
        sum ^= word;
    }
    memcpy(header + kChecksumAt, &sum, 4);
}

static uint32_t load_be32(const uint8_t* b) {
    return (uint32_t)b[0] << 24 | (uint32_t)b[1] << 16 | (uint32_t)b[2] << 8 | (uint32_t)b[3];
}

static void store_be32(uint8_t* b, uint32_t v) {
    b[0] = (uint8_t)(v >> 24);
    b[1] = (uint8_t)(v >> 16);
    b[2] = (uint8_t)(v >> 8);
    b[3] = (uint8_t)v;
}

static int fail(const char* what) {
    fprintf(stderr, "oldfmt_floor: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) return fail("usage: oldfmt_floor plain|compressed INPUT OUTPUT [BODY]");
    const int compressed = strcmp(argv[1], "compressed") == 0;
    const char* output = argv[3];
    const char* body_path = argc == 5 ? argv[4] : NULL;

    size_t input_size = 0;
    uint8_t* input = read_file(argv[2], 3, &input_size);
    if (input == NULL || input_size < kHeaderSize) return fail("cannot read the input");
    uint8_t* header = input;
    const size_t stored = load_be32(header + kStoredLengthAt);
    if (stored > input_size - kHeaderSize) return fail("input shorter than its stored length");

    /* The output body: the input's own, or BODY's bytes. */
    uint8_t* body = input + kHeaderSize;
    size_t body_size = stored;
    if (compressed) {
        uint8_t* inflated = malloc(kZlibCapacity);
        uLongf n = kZlibCapacity;
        if (inflated == NULL || uncompress(inflated, &n, body, body_size) != Z_OK) return fail("cannot inflate");
        body = inflated;
        body_size = n;
    }
    if (body_path) {
        body = read_file(body_path, 3, &body_size);
        if (body == NULL || body_size == 0) return fail("cannot read the body");
    }

    const uint8_t* data;
    size_t data_size;
    if (compressed) {
        uint8_t* stream = malloc(kZlibCapacity);
        uLongf z = kZlibCapacity;
        if (stream == NULL || compress2(stream, &z, body, body_size, 6) != Z_OK) return fail("cannot deflate");
        memset(stream + z, 0, padded(z) - z);
        store_be32(header + kStoredLengthAt, (uint32_t)z);
        data = stream;
        data_size = padded(z);
    } else {
        /* Both buffers have room for the pad bytes. */
        memset(body + body_size, kPlainPad, padded(body_size) - body_size);
        store_be32(header + kStoredLengthAt, (uint32_t)body_size);
        data = body;
        data_size = padded(body_size);
    }
    set_checksum(header, data, data_size);

    /* The temporary name is OUTPUT with a suffix, in a buffer of its own. */
    static const char suffix[] = ".floor-tmp";
    const size_t output_length = strlen(output);
    char* temp = malloc(output_length + sizeof suffix);
    if (temp == NULL) return fail("cannot write the output");
    memcpy(temp, output, output_length);
    memcpy(temp + output_length, suffix, sizeof suffix);
    const int out = open(temp, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0 || write(out, header, kHeaderSize) != (ssize_t)kHeaderSize ||
        write(out, data, data_size) != (ssize_t)data_size || fsync(out) != 0 || close(out) != 0 ||
        rename(temp, output) != 0)
        return fail("cannot write the output");
    return 0;
}
