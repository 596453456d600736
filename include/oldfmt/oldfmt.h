/*
 * liboldfmt: converts data files of nine kinds from their newer format
 * version back to the older one that earlier releases read.
 *
 * A data file is a container: a 48-byte header, then the stored data (the
 * body itself, or a zlib stream of it), then 0 to 3 pad bytes. Byte 3 of
 * every body is the body's format version. The conversions here give exactly
 * the bytes that the nine command-line tools write.
 *
 * Conventions:
 * - Every function is reentrant and thread-safe; the library keeps no state
 *   between calls.
 * - Functions that can fail return an oldfmt_status; oldfmt_status_name()
 *   names each one.
 * - Buffers passed in belong to the caller and are only read. Buffers handed
 *   out (`unsigned char **`) are allocated by the library and released with
 *   oldfmt_free().
 * - A null pointer is accepted wherever its length is 0; any other null
 *   pointer, and any value outside an enumeration, gives
 *   OLDFMT_STATUS_INVALID_ARGUMENT.
 * - No function lets a C++ exception out, and running out of memory gives
 *   OLDFMT_STATUS_OUT_OF_MEMORY wherever the library allocates.
 *
 * Structs that the caller allocates (oldfmt_file_info, oldfmt_conversion, and
 * every struct added later) begin with `size_t struct_size`, which the caller
 * sets to sizeof the struct as its program knows it:
 *
 *     oldfmt_file_info info = {sizeof(oldfmt_file_info)};
 *
 * The library refuses a struct_size smaller than the struct had in the version
 * that brought it (2.0, or the version named at the struct; the end of its last
 * field of that version; OLDFMT_STATUS_INVALID_ARGUMENT) and reads or writes only the fields
 * that lie within struct_size. Later versions only ever append fields, so a
 * program built against this header keeps working with every 2.x library, and
 * a program built against a later 2.x header gets the fields it knows of from
 * any library that has them.
 */
#ifndef OLDFMT_OLDFMT_H
#define OLDFMT_OLDFMT_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OLDFMT_VERSION_MAJOR 2
#define OLDFMT_VERSION_MINOR 6
#define OLDFMT_VERSION_PATCH 0
#define OLDFMT_VERSION_STRING "2.6.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, for comparisons in #if. */
#define OLDFMT_VERSION_NUMBER \
    (OLDFMT_VERSION_MAJOR * 10000 + OLDFMT_VERSION_MINOR * 100 + OLDFMT_VERSION_PATCH)

#if defined(_WIN32)
#define OLDFMT_API
#elif defined(__GNUC__)
#define OLDFMT_API __attribute__((visibility("default")))
#else
#define OLDFMT_API
#endif

/* In C++ the enumerations below have the fixed underlying type int, so that
 * every int is a valid value of them there too, as in C: a value outside an
 * enumeration reaches the library as it stands and is refused. */
#ifdef __cplusplus
#define OLDFMT_ENUM_BASE : int
#else
#define OLDFMT_ENUM_BASE
#endif

/* The version of the library actually linked, OLDFMT_VERSION_STRING at its build. */
OLDFMT_API const char *oldfmt_version(void);

/* ---- Results ------------------------------------------------------------ */

typedef enum oldfmt_status OLDFMT_ENUM_BASE {
    OLDFMT_STATUS_OK = 0,
    OLDFMT_STATUS_INVALID_ARGUMENT = 1,    /* a null pointer with a length, an unknown kind or form */
    OLDFMT_STATUS_UNKNOWN_RELEASE = 2,     /* not one of the release strings the tools accept */
    OLDFMT_STATUS_UNREADABLE = 3,          /* the container cannot be read, or its body is empty */
    OLDFMT_STATUS_UNSUPPORTED_VERSION = 4, /* above the target, and not the version the kind converts */
    OLDFMT_STATUS_CANNOT_CONVERT = 5,      /* the converter refused the body: damaged or too short */
    OLDFMT_STATUS_OUT_OF_MEMORY = 6,
    OLDFMT_STATUS_TOO_LARGE = 7,           /* the new stored data would exceed the container's limit */
    OLDFMT_STATUS_WRITE_ERROR = 8,         /* the output file could not be written completely; errno says why */
    OLDFMT_STATUS_UNKNOWN_KIND = 9,        /* no kind's layout holds the file, and no kind was named */
    OLDFMT_STATUS_AMBIGUOUS_KIND = 10,     /* the layouts of several kinds hold, and no kind was named */
    OLDFMT_STATUS_KIND_MISMATCH = 11,      /* the named kind's layout does not hold, and it was not forced */
    OLDFMT_STATUS_CHECKSUM_MISMATCH = 12,  /* the stored checksum disagrees, or pad bytes are missing */
    OLDFMT_STATUS_BUFFER_TOO_SMALL = 13,   /* a caller's output buffer cannot hold the result */
    OLDFMT_STATUS_LOSSY = 14,              /* OLDFMT_CONVERT_LOSSLESS: the conversion would lose data */
    OLDFMT_STATUS_UNSAFE_NAME = 15,        /* an archive entry's name cannot be written out (since 2.4) */
    OLDFMT_STATUS_CANCELLED = 16           /* oldfmt_batch_cancel() stopped the run (since 2.6) */
} oldfmt_status;

/* A short lower-case name without blanks ("ok", "unsupported_version", ...),
 * or "unknown" for a value outside the enumeration. Never null. */
OLDFMT_API const char *oldfmt_status_name(oldfmt_status status);

/* A sentence for people ("the format version cannot be converted", ...). Never null. */
OLDFMT_API const char *oldfmt_status_message(oldfmt_status status);

/* Releases the memory of a buffer that the library handed out. Null is fine. */
OLDFMT_API void oldfmt_free(void *buffer);

/* ---- Kinds -------------------------------------------------------------- */

typedef enum oldfmt_kind OLDFMT_ENUM_BASE {
    OLDFMT_KIND_KEYFRAME = 0,
    OLDFMT_KIND_INITSTAT = 1,
    OLDFMT_KIND_SETUP = 2,
    OLDFMT_KIND_SNAPSHOT = 3,
    OLDFMT_KIND_KEYSS = 4,
    OLDFMT_KIND_DMESS = 5,
    OLDFMT_KIND_KEYMEM = 6,
    OLDFMT_KIND_TONEBANK = 7,
    OLDFMT_KIND_PATTERNSCENE = 8
} oldfmt_kind;
#define OLDFMT_KIND_COUNT 9

typedef enum oldfmt_container OLDFMT_ENUM_BASE {
    OLDFMT_CONTAINER_PLAIN = 0,      /* the stored data is the body */
    OLDFMT_CONTAINER_COMPRESSED = 1  /* the stored data is a zlib stream of the body */
} oldfmt_container;

/* source_version when a kind has no converter: its files are copied or refused. */
#define OLDFMT_NO_VERSION (-1)

typedef struct oldfmt_kind_info {
    oldfmt_kind kind;
    const char *name;            /* "keyframe", "initstat", ... */
    const char *tool_name;       /* the command-line tool of this kind, "oldfmt_timeline", ... */
    oldfmt_container container;  /* the one container form of this kind's files */
    int target_version;          /* converted and copied bodies never have a newer version */
    int source_version;          /* the one newer version converted, or OLDFMT_NO_VERSION */
} oldfmt_kind_info;

/* The row of `kind`, or null for a value outside the enumeration. The row is
 * constant data that lives as long as the program. */
OLDFMT_API const oldfmt_kind_info *oldfmt_kind_get(oldfmt_kind kind);

/* Looks a kind up by its name ("snapshot") or its tool's name ("oldfmt_scene"). */
OLDFMT_API oldfmt_status oldfmt_kind_find(const char *name, oldfmt_kind *kind);

/* 1 when the tools accept `release`: its first four characters are one of
 * the releases of oldfmt_releases() (so "5.49b" is accepted and "5.4" is not);
 * 0 otherwise, also for null. Every accepted release gives a kind the same
 * target version. */
OLDFMT_API int oldfmt_release_is_known(const char *release);

/* The releases that the tools accept, oldest first ("5.42", ...), as a
 * null-terminated array of constant strings that lives as long as the
 * program; *count (when count is not null) receives their number. */
OLDFMT_API const char *const *oldfmt_releases(size_t *count);

/* ---- Reading a data file ------------------------------------------------ */

#define OLDFMT_HEADER_SIZE 48
/* Largest stored_length a reader accepts, and the largest body. */
#define OLDFMT_MAX_STORED_LENGTH 0x5FFFFF
#define OLDFMT_MAX_BODY_LENGTH 0x600000

/* The reader's results as the tools print them on their in-size line; any
 * value of 0 or more is the body length. */
#define OLDFMT_READ_CANNOT_OPEN (-1)    /* missing, unreadable or a directory (files only) */
#define OLDFMT_READ_BAD_LENGTH (-2)     /* stored_length 0 or above OLDFMT_MAX_STORED_LENGTH */
#define OLDFMT_READ_TRUNCATED (-3)      /* the file is shorter than its stored_length says */
#define OLDFMT_READ_INFLATE_FAILED (-4) /* damaged zlib stream, or a body above OLDFMT_MAX_BODY_LENGTH */
#define OLDFMT_READ_OUT_OF_MEMORY (-5)  /* a buffer for the stored data or the body could not be allocated */

/* A phrase for people that says what a reader result means ("the file is
 * shorter than its stored length", "the body is empty", ...), as `oldfmt`
 * prints it. Never null. */
OLDFMT_API const char *oldfmt_reader_message(int reader_result);

typedef struct oldfmt_file_info {
    size_t struct_size;           /* set by the caller: sizeof(oldfmt_file_info) */
    oldfmt_container container;   /* the form the file was read as */
    int reader_result;            /* body length, or OLDFMT_READ_* */
    unsigned char header[OLDFMT_HEADER_SIZE]; /* the file's first 48 bytes, zeros past its end */
    uint32_t stored_length;       /* header bytes 40-43, whatever their value */
    unsigned char checksum_stored[4];   /* header bytes 36-39 */
    unsigned char checksum_computed[4]; /* XOR of the stored data and the pad bytes present */
    int checksum_ok;              /* 1 when the two agree and the file holds its whole header and
                                     every pad byte (a header, since 2.5) */
    unsigned char user_mark;      /* header byte 8; 'U' marks a user file */
    size_t body_length;           /* 0 unless the reader succeeded */
    int has_version;              /* 1 when the body has a byte 3 */
    int version;                  /* body byte 3 read as a signed 8-bit number, when has_version */
} oldfmt_file_info;

/* Reads a whole data file held in memory as `container`. Fills `info` and,
 * when `body` is not null, hands out the body (*body_length bytes in
 * info->body_length; null for an empty body). Returns OLDFMT_STATUS_OK, or
 * OLDFMT_STATUS_UNREADABLE with info->reader_result saying why (info is
 * filled as far as the file goes), or OLDFMT_STATUS_OUT_OF_MEMORY. */
OLDFMT_API oldfmt_status oldfmt_read(const void *file, size_t file_size, oldfmt_container container,
                                     oldfmt_file_info *info, unsigned char **body);

/* The same for the data file at `path`: oldfmt_read() over the file's bytes
 * (of which no more than the header, OLDFMT_MAX_STORED_LENGTH bytes of stored
 * data and 3 pad bytes are read; later bytes can never matter). A file that
 * cannot be opened or read, or a directory, gives OLDFMT_STATUS_UNREADABLE
 * with info->reader_result OLDFMT_READ_CANNOT_OPEN and errno saying why. */
OLDFMT_API oldfmt_status oldfmt_read_file(const char *path, oldfmt_container container, oldfmt_file_info *info,
                                          unsigned char **body);

/* ---- Identifying -------------------------------------------------------- */

/* The header of a data file does not say its kind. These functions tell from
 * the bytes which kinds a file can be. Only kinds with a converter have a
 * known layout (at their source and their target version); tonebank and
 * patternscene bodies are never guessed and are only taken when named. */

/* 1 when `body` holds the layout of `kind` at format version `version` in
 * full (every byte accounted for, byte 3 equal to `version`), 0 when it does
 * not, -1 when no layout is known: a kind without a converter, a version
 * other than the kind's source and target version, or an invalid argument.
 * `is_user` (header byte 8 == 'U') selects the user snapshot layout. The
 * probe reads only the `size` bytes of `body`. */
OLDFMT_API int oldfmt_probe(oldfmt_kind kind, int version, const void *body, size_t size, int is_user);

/* Reads a whole data file held in memory as a plain and as a compressed
 * container, and sets bit (1u << kind) of *kinds_mask for each kind of the
 * form read whose probe at the body's own version accepts the body. No bit, or
 * several bits, may be set: the caller decides what an unknown or ambiguous
 * file means. Returns OLDFMT_STATUS_OK, or OLDFMT_STATUS_UNREADABLE (mask 0)
 * when neither form reads into a body, OLDFMT_STATUS_OUT_OF_MEMORY (mask 0),
 * or OLDFMT_STATUS_INVALID_ARGUMENT. */
OLDFMT_API oldfmt_status oldfmt_identify(const void *file, size_t size, uint32_t *kinds_mask);

/* ---- Converting --------------------------------------------------------- */

typedef enum oldfmt_action OLDFMT_ENUM_BASE {
    OLDFMT_ACTION_NONE = 0,    /* refused before anything was made */
    OLDFMT_ACTION_COPY = 1,    /* at or below the target version: the body is kept as it is */
    OLDFMT_ACTION_CONVERT = 2  /* at the kind's source version: the body is converted */
} oldfmt_action;

/* What the version gate does with a body of format version `version` (byte 3
 * read as a signed 8-bit number) for `kind`: copy, convert, or refuse (NONE,
 * also for an unknown kind). */
OLDFMT_API oldfmt_action oldfmt_kind_action(oldfmt_kind kind, int version);

typedef struct oldfmt_conversion {
    size_t struct_size;        /* set by the caller: sizeof(oldfmt_conversion) */
    oldfmt_action action;
    int reader_result;         /* the tools' in-size value: body length or OLDFMT_READ_* */
    int from_version;          /* the body's version, or OLDFMT_NO_VERSION without a byte 3 */
    int to_version;            /* the output body's version (from_version when copied) */
    size_t in_body_length;
    size_t out_body_length;    /* the tools' out-size value */
    unsigned char *output;     /* the new file or body; release with oldfmt_free (null for the *_into functions) */
    size_t output_size;        /* its size; for BUFFER_TOO_SMALL, the size it needs */
    /* What oldfmt_convert() decided, so that every face reports the same.
     * Only oldfmt_convert() fills these fields; the other calls set them to
     * zero. */
    oldfmt_status status;      /* the status oldfmt_convert() returned */
    int kind;                  /* the kind identified or named, or OLDFMT_KIND_AUTO when none is */
    uint32_t candidate_kinds;  /* kinds whose layout holds the file (bit 1u << kind); see oldfmt_inspect() */
    oldfmt_container container;  /* the form read: in_body_length and from_version describe its body */
    unsigned forms_read;       /* bit (1u << form) for each container form the file was read as */
    int reader_results[2];     /* by oldfmt_container: each form's reader result, where read */
    int layout;                /* oldfmt_probe() of `kind` at from_version: 1, 0 or -1 */
    int checksum_ok;           /* as oldfmt_file_info.checksum_ok */
    unsigned char checksum_stored[4];
    unsigned char checksum_computed[4];
    int kind_mismatch_ignored; /* 1: the named kind's layout does not hold; OLDFMT_CONVERT_FORCE went on */
    int checksum_ignored;      /* 1: the checksum does not hold; OLDFMT_CONVERT_IGNORE_CHECKSUM went on */
} oldfmt_conversion;

/* Converts a whole data file held in memory for `kind` and `release`, as the
 * kind's tool does: reads it with the kind's container form, copies or
 * converts its body, and hands out the new file exactly as the tool writes it
 * (the input's header with new stored_length and checksum, the stored data,
 * the pad bytes). The input user mark (header byte 8) selects the user
 * snapshot layout. On any status but OK, result->output is null; the other
 * fields say how far it went. */
OLDFMT_API oldfmt_status oldfmt_convert_file(oldfmt_kind kind, const char *release, const void *file,
                                             size_t file_size, oldfmt_conversion *result);

/* The largest file that oldfmt_convert_file() and oldfmt_convert_file_into()
 * can make of a file of `file_size` bytes for `kind`, or 0 for an unknown
 * kind. A buffer of this size is always large enough. */
OLDFMT_API size_t oldfmt_convert_file_bound(oldfmt_kind kind, size_t file_size);

/* oldfmt_convert_file() into the caller's buffer `out` of `out_capacity`
 * bytes instead of a buffer handed out: on OK the new file is the first
 * result->output_size bytes of `out` (result->output stays null). When the
 * file does not fit, the status is OLDFMT_STATUS_BUFFER_TOO_SMALL and
 * result->output_size is the size it needs; `out` is then left untouched.
 * `out` may be null when out_capacity is 0. */
OLDFMT_API oldfmt_status oldfmt_convert_file_into(oldfmt_kind kind, const char *release, const void *file,
                                                  size_t file_size, void *out, size_t out_capacity,
                                                  oldfmt_conversion *result);

/* Converts a body alone, for callers that keep their own containers: the
 * same version gate and converter, and the new body in result->output
 * (reader_result is the body length). `is_user` selects the user snapshot
 * layout (the tools take it from header byte 8 == 'U'); other kinds ignore it. */
OLDFMT_API oldfmt_status oldfmt_convert_body(oldfmt_kind kind, const void *body, size_t body_size,
                                             int is_user, oldfmt_conversion *result);

/* ---- Writing ------------------------------------------------------------ */

/* Writes `size` bytes as the new content of the file at `path`, as the tools
 * write their outputs: the missing directories of `path` are created; a
 * regular or missing file is replaced atomically (a temporary file beside it,
 * named "<name>.oldfmt-tmp.XXXXXX", written, synced and renamed over it), so
 * an existing file keeps its old bytes on any failure; a symbolic link is
 * followed; an existing device or FIFO is written directly. Returns
 * OLDFMT_STATUS_OK or OLDFMT_STATUS_WRITE_ERROR (errno set). OK comes only
 * once the bytes and the name are durable (the directory holding the file,
 * and those holding the directories made for it, synced after the rename),
 * so the file survives a power cut from then on. On WRITE_ERROR the file
 * keeps its old bytes, except after a failed sync of its directory, when it
 * holds the new ones, not known to be durable. It installs no
 * signal handler and changes no process setting: a process that ends while
 * the temporary exists leaves it behind, recognisable by its name. */
OLDFMT_API oldfmt_status oldfmt_write_file(const char *path, const void *data, size_t size);

/* ---- Decisions that every face shares ----------------------------------- */

/* What `oldfmt convert`, `oldfmt info` and `oldfmt check` decide about a file,
 * made here once so that every program on top of the library decides alike. */

/* oldfmt_convert_options.kind: identify the kind from the file's bytes. */
#define OLDFMT_KIND_AUTO (-1)

/* oldfmt_convert_options.flags. */
#define OLDFMT_CONVERT_FORCE 1u           /* convert as the named kind even where its layout does not hold */
#define OLDFMT_CONVERT_IGNORE_CHECKSUM 2u /* convert even where the checksum does not hold */
#define OLDFMT_CONVERT_LOSSLESS 4u        /* refuse a conversion that loses data (OLDFMT_STATUS_LOSSY) */

typedef struct oldfmt_convert_options {
    size_t struct_size;   /* sizeof(oldfmt_convert_options), set by the caller */
    const char *release;  /* as for oldfmt_convert_file() */
    int kind;             /* an oldfmt_kind, or OLDFMT_KIND_AUTO */
    unsigned flags;       /* OLDFMT_CONVERT_* */
} oldfmt_convert_options;

/* Converts a whole data file held in memory as `oldfmt convert` does, deciding
 * in this order, and stopping at the first status that is not OK:
 * 1. The kind. With OLDFMT_KIND_AUTO the file is read as both container forms
 *    (OLDFMT_STATUS_UNREADABLE when neither reads into a body) and identified:
 *    OLDFMT_STATUS_UNKNOWN_KIND when no kind's layout holds,
 *    OLDFMT_STATUS_AMBIGUOUS_KIND when several do. A named kind is read as its
 *    container form (OLDFMT_STATUS_UNREADABLE when that does not read into a
 *    body); OLDFMT_STATUS_KIND_MISMATCH when its layout is known at the body's
 *    version and does not hold, unless OLDFMT_CONVERT_FORCE.
 * 2. The checksum: OLDFMT_STATUS_CHECKSUM_MISMATCH when the stored checksum
 *    disagrees with the stored data or pad bytes are missing, unless
 *    OLDFMT_CONVERT_IGNORE_CHECKSUM.
 * 3. The kind's conversion, exactly as oldfmt_convert_file(): a named kind
 *    with OLDFMT_CONVERT_FORCE | OLDFMT_CONVERT_IGNORE_CHECKSUM gives the
 *    bytes and statuses of that kind's tool.
 * The result's fields say how far it went and what was decided; result->status
 * is the status returned, and candidate_kinds is filled when the kind was
 * identified and for OLDFMT_STATUS_KIND_MISMATCH. On any status but OK,
 * result->output is null. A result whose struct_size is below this release's
 * size is refused (OLDFMT_STATUS_INVALID_ARGUMENT) and left untouched. */
OLDFMT_API oldfmt_status oldfmt_convert(const void *file, size_t size, const oldfmt_convert_options *options,
                                        oldfmt_conversion *result);

typedef struct oldfmt_inspection {
    size_t struct_size;          /* sizeof(oldfmt_inspection), set by the caller */
    int readable;                /* 1 when a container form reads into a body of at least one byte */
    oldfmt_container container;  /* that form (compressed when both do); plain when neither does */
    uint32_t candidate_kinds;    /* as oldfmt_identify() */
    int reader_results[2];       /* by oldfmt_container: each form's reader result */
} oldfmt_inspection;

/* What a whole data file held in memory is, as `oldfmt info` reports it: the
 * form it reads as, the candidate kinds, and in `info` the file read as
 * inspection->container (as oldfmt_read() fills it). Returns
 * OLDFMT_STATUS_OK, OLDFMT_STATUS_UNREADABLE (both still filled) when
 * neither form reads, OLDFMT_STATUS_OUT_OF_MEMORY or
 * OLDFMT_STATUS_INVALID_ARGUMENT. */
OLDFMT_API oldfmt_status oldfmt_inspect(const void *file, size_t size, oldfmt_inspection *inspection,
                                        oldfmt_file_info *info);

/* The reason for result->status in words for people ("the checksum does not
 * hold (stored 7c25cc54, computed e3c5ed03): the data is damaged;
 * --ignore-checksum converts it all the same"): what was found (container
 * form, body size and version, the kinds' layouts tried) and, where one
 * exists, the override, named by its `oldfmt convert` option. Written into
 * `buffer` (at most `size` bytes, always terminated when size > 0); returns
 * the length of the whole text, as snprintf does. An empty text for OK. */
OLDFMT_API size_t oldfmt_conversion_reason(const oldfmt_conversion *result, char *buffer, size_t size);

/* ---- Losses of a conversion (since 2.2) -------------------------------- */

/* What the older release will not see of a converted file. The converters
 * note each loss while they convert, from the same field maps and value rules
 * that drive them, so the report names exactly the bytes the conversion does
 * not carry:
 * - OLDFMT_LOSS_DROPPED: newer-only bytes that the older layout has no room
 *   for (a KeyMemBlock's tail, the bytes past the layout, ...);
 * - OLDFMT_LOSS_RULE: a value that a rule discards or rewrites (a code above
 *   0x6FFF becomes 0x1001, item byte 5 becomes 0, ...), with both values;
 * - OLDFMT_LOSS_BITS: bits of a value that the older layout does not carry.
 * Remap tables (a value translated to the older table) and the version bytes
 * that a conversion sets are not losses. A loss "holds data" when a dropped
 * byte or bit is non-zero, or when a rule changed the value; a conversion
 * none of whose losses holds data loses nothing. Copies lose nothing. */

typedef enum oldfmt_loss_type OLDFMT_ENUM_BASE {
    OLDFMT_LOSS_DROPPED = 0,
    OLDFMT_LOSS_RULE = 1,
    OLDFMT_LOSS_BITS = 2
} oldfmt_loss_type;

typedef enum oldfmt_loss_rule OLDFMT_ENUM_BASE {
    OLDFMT_RULE_NONE = 0,           /* OLDFMT_LOSS_DROPPED */
    OLDFMT_RULE_CODE_LIMIT = 1,     /* a code above 0x6FFF becomes 0x1001 */
    OLDFMT_RULE_ITEM_BYTE_5 = 2,    /* byte 5 of a code item becomes 0 */
    OLDFMT_RULE_PAIR_ENTRY = 3,     /* a matching pair entry becomes FF FF 00 FF */
    OLDFMT_RULE_GRID_SPLIT = 4,     /* a grid entry led by 21: byte 1 split into nibbles, byte 3 := 0 */
    OLDFMT_RULE_GRID_CLEAR = 5,     /* a grid entry led by 29 or more becomes all 0 */
    OLDFMT_RULE_HEAD_LAST_BYTE = 6, /* byte 263 of a user snapshot's head block becomes 0 */
    OLDFMT_RULE_LENGTH_FIELD = 7,   /* a record's length field becomes its older body size */
    OLDFMT_RULE_FLAG_LOW_BITS = 8   /* OLDFMT_LOSS_BITS: bits 7 to 0 of a flag word */
} oldfmt_loss_rule;

/* The blocks that hold losses. */
typedef enum oldfmt_block OLDFMT_ENUM_BASE {
    OLDFMT_BLOCK_BODY = 0,        /* the body's own layout */
    OLDFMT_BLOCK_TRAILING = 1,    /* bytes after the end of the layout, which no conversion reads */
    OLDFMT_BLOCK_KEYMEM = 2,      /* a KeyMemBlock */
    OLDFMT_BLOCK_CODE = 3,        /* a CodeBlock */
    OLDFMT_BLOCK_EFFECT_ME = 4,   /* an EffectMeBlock */
    OLDFMT_BLOCK_RECORD = 5,      /* a record of a record chain */
    OLDFMT_BLOCK_HEAD = 6,        /* a user snapshot's head block */
    OLDFMT_BLOCK_FLAG_ENTRY = 7,  /* a setup flag entry */
    OLDFMT_BLOCK_PAIR_ENTRY = 8,  /* a setup pair entry */
    OLDFMT_BLOCK_GRID_ENTRY = 9,  /* a setup grid entry */
    OLDFMT_BLOCK_CODE_ITEM = 10   /* an initstat code item */
} oldfmt_block;

typedef struct oldfmt_loss {
    oldfmt_loss_type type;
    oldfmt_loss_rule rule;
    oldfmt_block block;       /* the innermost block that holds the loss */
    int32_t block_index;      /* which block of that kind in its parent (KeyMemBlock 0 to 7 of an EffectMeBlock, ...), or -1 */
    int32_t entry;            /* the entry or item inside the block (grid, pair, flag entry, code item), or -1 */
    oldfmt_block parent;      /* OLDFMT_BLOCK_EFFECT_ME inside an EffectMeBlock, OLDFMT_BLOCK_RECORD inside another record, else BODY */
    int32_t group;            /* keyframe bodies: the group entry (0 to 17), else -1 */
    int32_t item;             /* keyframe bodies: the item of the group (0 holds the base chain), else -1 */
    int32_t record;           /* the record of its chain (0 is the first), or -1 */
    int32_t record_type;      /* that record's type, or -1 */
    int in_item_chain;        /* 1: offset counts from the item's chain rebuilt from its differences (keyframe items after the first) */
    uint64_t offset;          /* the first newer byte, from the start of the body (or of the rebuilt chain) */
    uint64_t width;           /* newer bytes */
    uint64_t nonzero;         /* DROPPED: how many of the bytes are non-zero; BITS: how many lost bits are set; RULE: 0 */
    uint32_t old_value;       /* RULE and BITS: the value read (big-endian, up to 4 bytes) */
    uint32_t new_value;       /* RULE: the value written; BITS: the part of the value carried over */
    int holds_data;           /* 1: a dropped byte or bit is non-zero, or the rule changed the value */
} oldfmt_loss;

typedef struct oldfmt_losses {
    size_t struct_size;       /* set by the caller: sizeof(oldfmt_losses) */
    int reported;             /* 1 when the file was copied or converted; 0 when refused (no report) */
    oldfmt_action action;     /* COPY (loses nothing) or CONVERT; NONE when refused */
    int kind;                 /* the kind converted, or OLDFMT_KIND_AUTO */
    size_t count;             /* entries in `losses` */
    size_t holding_data;      /* entries that hold data: 0 means the conversion loses nothing */
    size_t loss_size;         /* sizeof(oldfmt_loss) in the library: the step from one entry to the next */
    oldfmt_loss *losses;      /* in body order; handed out, release with oldfmt_free(); null when count is 0 */
} oldfmt_losses;

/* oldfmt_convert() that also reports the losses of the conversion in
 * `losses` (which may be null: then this is oldfmt_convert()). `result` may
 * be null when only the report is wanted. With OLDFMT_CONVERT_LOSSLESS a
 * conversion that loses data gives OLDFMT_STATUS_LOSSY, no output, and its
 * report. On any other status but OK there is no report (reported 0, count 0,
 * losses null). */
OLDFMT_API oldfmt_status oldfmt_convert_losses(const void *file, size_t size, const oldfmt_convert_options *options,
                                               oldfmt_conversion *result, oldfmt_losses *losses);

/* The losses of converting a body alone, as oldfmt_convert_body() converts it. */
OLDFMT_API oldfmt_status oldfmt_body_losses(oldfmt_kind kind, const void *body, size_t body_size, int is_user,
                                            oldfmt_losses *losses);

/* The report in one line for people: "loses nothing", or what the data lost
 * amounts to ("drops 412 non-zero bytes in 3 EffectMe blocks; 2 codes above
 * 0x6FFF become 0x1001"). An empty text without a report. Written into
 * `buffer` as oldfmt_conversion_reason() writes; returns the whole length. */
OLDFMT_API size_t oldfmt_losses_summary(const oldfmt_losses *losses, char *buffer, size_t size);

/* One loss in one line for people ("record 2 (type 1), EffectMe KeyMemBlock 3:
 * drops bytes 1822 to 1971 (150 bytes, 12 non-zero)"), written as above. */
OLDFMT_API size_t oldfmt_loss_text(const oldfmt_loss *loss, char *buffer, size_t size);

/* Names without blanks for machines ("dropped", "code_limit", "keymem", ...),
 * "unknown" outside the enumeration. Never null. */
OLDFMT_API const char *oldfmt_loss_type_name(oldfmt_loss_type type);
OLDFMT_API const char *oldfmt_loss_rule_name(oldfmt_loss_rule rule);
OLDFMT_API const char *oldfmt_block_name(oldfmt_block block);

/* ---- Outcomes, overrides, plans and verdicts (since 2.1) ---------------- */

/* How a file's result counts in `oldfmt convert`'s summary. */
typedef enum oldfmt_outcome OLDFMT_ENUM_BASE {
    OLDFMT_OUTCOME_CONVERTED = 0,
    OLDFMT_OUTCOME_COPIED = 1,
    OLDFMT_OUTCOME_SKIPPED = 2,  /* left alone: what the file is was not settled */
    OLDFMT_OUTCOME_FAILED = 3,
    /* Since 2.4: not converted again, its output already carries the
     * input's modification time (`oldfmt convert --update`); nothing of it
     * was read. Counts as done (exit status 0). Not the last value for
     * ever: size tables by a value of your own, not by this one. */
    OLDFMT_OUTCOME_UP_TO_DATE = 4
} oldfmt_outcome;

/* The outcome of a result with `status` and `action`: converted or copied
 * (by action) for OLDFMT_STATUS_OK; skipped for OLDFMT_STATUS_UNKNOWN_KIND,
 * OLDFMT_STATUS_AMBIGUOUS_KIND, OLDFMT_STATUS_KIND_MISMATCH and
 * OLDFMT_STATUS_LOSSY; failed for
 * every other status, and for a value outside the enumeration. */
OLDFMT_API oldfmt_outcome oldfmt_outcome_of(oldfmt_status status, oldfmt_action action);

/* "converted", "copied", "skipped", "failed" or (since 2.4) "up_to_date";
 * "unknown" outside the enumeration. Never null. */
OLDFMT_API const char *oldfmt_outcome_name(oldfmt_outcome outcome);

/* The action a result shows, as `oldfmt convert --json` prints it:
 * "convert", "copy", "skip" for a skipped file, "keep" for one up to date
 * (since 2.4), "none" for a failed one (and outside the enumeration). Never
 * null. */
OLDFMT_API const char *oldfmt_outcome_action(oldfmt_outcome outcome);

/* The exit status of `oldfmt convert` when this is a file's outcome: 0 for
 * converted, copied and up to date, 1 for skipped and failed (the run's is the largest of
 * its files'). */
OLDFMT_API int oldfmt_outcome_exit_status(oldfmt_outcome outcome);

/* oldfmt_conversion_overrides(): naming a kind (`oldfmt convert --kind`)
 * would settle what the file is. */
#define OLDFMT_OVERRIDE_KIND 4u

/* The overrides that would take a file past the refusal in `result` (as
 * oldfmt_convert() filled it): OLDFMT_CONVERT_FORCE for
 * OLDFMT_STATUS_KIND_MISMATCH, OLDFMT_CONVERT_IGNORE_CHECKSUM for
 * OLDFMT_STATUS_CHECKSUM_MISMATCH, OLDFMT_OVERRIDE_KIND for
 * OLDFMT_STATUS_UNKNOWN_KIND and OLDFMT_STATUS_AMBIGUOUS_KIND; 0 for any other
 * status. With OLDFMT_OVERRIDE_KIND, *kinds (when kinds is not null) receives
 * the kinds worth naming (bit 1u << kind): the candidates of an ambiguous
 * file; for an unknown one, the kinds of the form it was read as whose
 * version gate takes its version. *kinds is 0 otherwise. */
OLDFMT_API unsigned oldfmt_conversion_overrides(const oldfmt_conversion *result, uint32_t *kinds);

/* What converting a body of format version `version` as `kind` does, as
 * `oldfmt info` shows it for each candidate kind. Since 2.1. */
typedef struct oldfmt_plan {
    size_t struct_size;      /* set by the caller: sizeof(oldfmt_plan) */
    oldfmt_kind kind;
    int from_version;
    oldfmt_action action;    /* OLDFMT_ACTION_NONE: the kind's tool refuses the version */
    int to_version;          /* the output body's version; OLDFMT_NO_VERSION when refused */
    const char *action_name; /* "convert", "copy" or "refuse"; constant, lives as long as the program */
} oldfmt_plan;

/* Fills `plan`. Returns OLDFMT_STATUS_OK, or OLDFMT_STATUS_INVALID_ARGUMENT
 * (an unknown kind, or a plan whose struct_size is too small). */
OLDFMT_API oldfmt_status oldfmt_plan_kind(oldfmt_kind kind, int version, oldfmt_plan *plan);

/* oldfmt_verdict.layout above the kind's target version: not looked at. */
#define OLDFMT_LAYOUT_NOT_CHECKED (-2)

/* Whether a release loads a file as it stands, as `oldfmt check` says. The
 * flags are 1 or 0, or -1 where the check was not reached. Since 2.1. */
typedef struct oldfmt_verdict {
    size_t struct_size;      /* set by the caller: sizeof(oldfmt_verdict) */
    int ok;                  /* 1: the release loads the file */
    int kind;                /* the kind named or identified; OLDFMT_KIND_AUTO when none is settled */
    int target_version;      /* that kind's target version; OLDFMT_NO_VERSION without a kind */
    int container_ok;        /* the kind's container form reads into a body of 4 bytes or more */
    int checksum_ok;         /* the stored checksum holds and every pad byte is there */
    int version_ok;          /* the version is at or below the target; `version` is set unless -1 */
    int version;             /* body byte 3, signed */
    int layout;              /* oldfmt_probe() at the version (1, 0, -1), or OLDFMT_LAYOUT_NOT_CHECKED */
    const char *layout_name; /* "holds", "mismatch", "unknown", "not_checked"; null when version_ok is -1 */
    size_t reason_length;    /* the length of the whole reason; 0 when ok */
} oldfmt_verdict;

/* Judges a whole data file held in memory for `release`. The kind is
 * identified as oldfmt_convert() identifies it, or `kind` (an oldfmt_kind, or
 * OLDFMT_KIND_AUTO) is taken as named, also where its layout does not hold.
 * Then, in this order, the first that fails is the reason: the kind's
 * container form reads into a body of 4 bytes or more, the checksum holds,
 * the version is at or below the kind's target, and there the body holds the
 * kind's layout where one is known. The reason (words for people, as
 * oldfmt_conversion_reason() writes them; empty when ok) is written into
 * `reason` (at most reason_size bytes, always terminated when reason_size >
 * 0). Returns OLDFMT_STATUS_OK when a verdict was reached (verdict->ok says
 * which), OLDFMT_STATUS_UNKNOWN_RELEASE, OLDFMT_STATUS_OUT_OF_MEMORY or
 * OLDFMT_STATUS_INVALID_ARGUMENT; the verdict is filled only for OK. */
OLDFMT_API oldfmt_status oldfmt_check(const void *file, size_t size, const char *release, int kind,
                                      oldfmt_verdict *verdict, char *reason, size_t reason_size);

/* Why a file that oldfmt_inspect() found unreadable reads as neither container
 * form ("the file reads as neither container form: as a plain one, ...; as a
 * compressed one, ..."), from `inspection` alone; an empty text for a readable
 * file. Written as oldfmt_conversion_reason() writes. */
OLDFMT_API size_t oldfmt_inspection_reason(const oldfmt_inspection *inspection, char *buffer, size_t size);


/* ---- One report per file and operation (since 2.3) ---------------------- */

/* The whole record of one file that `oldfmt info`, `oldfmt check` and
 * `oldfmt convert` give, built and serialised here once, so that every face
 * (the command, the JavaScript module, the Python module, any program) shows
 * the same fields with the same values: what the file is, each candidate
 * kind's plan and what it loses, the verdict, the status, its outcome and its
 * reason, the overrides that would let it through, and the loss summary (the
 * list too with OLDFMT_REPORT_LOSS_LIST).
 *
 * The record is one JSON object: UTF-8, on one line without a newline, keys
 * in byte order at every level, no blanks, integers only; JavaScript's
 * JSON.stringify(JSON.parse(json)) gives it back byte for byte.
 * schemas/oldfmt-output.schema.json describes it ($defs/info_report,
 * $defs/check_report, $defs/convert_report). A face adds only what it alone
 * knows: `oldfmt` adds the file's path, the output's path and dry_run. */

typedef enum oldfmt_operation OLDFMT_ENUM_BASE {
    OLDFMT_OPERATION_INFO = 0,    /* what the file is, and what each candidate kind would do with it */
    OLDFMT_OPERATION_CHECK = 1,   /* whether options->release loads the file as it stands */
    OLDFMT_OPERATION_CONVERT = 2  /* oldfmt_convert(): the new file, and what converting loses */
} oldfmt_operation;

/* oldfmt_convert_options.flags for the report calls: the report lists every
 * loss ("list"), not only the summary, as `oldfmt --losses` does. */
#define OLDFMT_REPORT_LOSS_LIST 0x100u

/* A report: opaque, made by oldfmt_report_new(), oldfmt_report_new_file() or
 * oldfmt_report_new_unread(), released with oldfmt_report_free(). A report
 * is not changed by the calls that read it, so several threads may read one;
 * only oldfmt_report_fail*() and oldfmt_report_take_output() change it. */
typedef struct oldfmt_report oldfmt_report;

/* Makes the report of `operation` on a whole data file held in memory.
 * `options` (as for oldfmt_convert()): CONVERT takes all of it and converts
 * exactly as oldfmt_convert_losses(); CHECK takes the release and the kind
 * (a named kind is judged as named), and reports the status that converting
 * with all the options would give; INFO takes only OLDFMT_REPORT_LOSS_LIST
 * (options may then be null). Returns OLDFMT_STATUS_OK with *report set,
 * whatever the file's own status (oldfmt_report_status()); or, with *report
 * null, OLDFMT_STATUS_INVALID_ARGUMENT, OLDFMT_STATUS_UNKNOWN_RELEASE or
 * OLDFMT_STATUS_OUT_OF_MEMORY. */
OLDFMT_API oldfmt_status oldfmt_report_new(oldfmt_operation operation, const void *file, size_t size,
                                           const oldfmt_convert_options *options, oldfmt_report **report);

/* The same for the data file at `path`, read as `oldfmt` reads it (no more
 * than the largest data file's bytes: the header, OLDFMT_MAX_STORED_LENGTH
 * bytes of stored data and 3 pad bytes). A file that cannot be read gives the
 * report of oldfmt_report_new_unread() with OLDFMT_STATUS_UNREADABLE (or
 * OLDFMT_STATUS_OUT_OF_MEMORY) and the system's words for errno. */
OLDFMT_API oldfmt_status oldfmt_report_new_file(oldfmt_operation operation, const char *path,
                                                const oldfmt_convert_options *options, oldfmt_report **report);

/* The report of a file whose bytes the caller could not get (it did not open,
 * or is a folder that is not walked): the file's status is `status` (any but
 * OLDFMT_STATUS_OK), its reason `reason` (null: oldfmt_status_message()).
 * Returns as oldfmt_report_new(). */
OLDFMT_API oldfmt_status oldfmt_report_new_unread(oldfmt_operation operation, const oldfmt_convert_options *options,
                                                  oldfmt_status status, const char *reason, oldfmt_report **report);

/* The caller's own step after the library's failed (for `oldfmt convert`,
 * writing the output): the report becomes a failed one with `status` (any but
 * OLDFMT_STATUS_OK) and `reason` (null: the status's message); the output
 * and what it would have told (to_version, out_size, losses) are dropped.
 * Returns OLDFMT_STATUS_OK, OLDFMT_STATUS_INVALID_ARGUMENT or
 * OLDFMT_STATUS_OUT_OF_MEMORY (the report is then left as it was). */
OLDFMT_API oldfmt_status oldfmt_report_fail(oldfmt_report *report, oldfmt_status status, const char *reason);

/* oldfmt_report_fail() for an output that could not be written to `path`:
 * OLDFMT_STATUS_WRITE_ERROR with the reason "cannot write <path>: <the
 * system's words for error_number>" (the path with its control characters and
 * bytes that are not UTF-8 escaped), or OLDFMT_STATUS_OUT_OF_MEMORY for
 * ENOMEM. */
OLDFMT_API oldfmt_status oldfmt_report_fail_write(oldfmt_report *report, const char *path, int error_number);

/* CONVERT: writes the report's output to `path` with oldfmt_write_file() (so
 * it is complete and durable, or the old file is left whole) and, when that
 * fails, fails the report as oldfmt_report_fail_write() does. Returns
 * OLDFMT_STATUS_OK (written, or nothing to write: the report's own status
 * says which), OLDFMT_STATUS_WRITE_ERROR, OLDFMT_STATUS_OUT_OF_MEMORY or
 * OLDFMT_STATUS_INVALID_ARGUMENT. */
OLDFMT_API oldfmt_status oldfmt_report_write_output(oldfmt_report *report, const char *path);

/* The report's JSON, terminated, *length (when not null) its length without
 * the terminator. It belongs to the report and stays until the report
 * changes or is freed. Null only for a null report. */
OLDFMT_API const char *oldfmt_report_json(const oldfmt_report *report, size_t *length);

/* The file's status: CONVERT's as oldfmt_convert() returns it; CHECK's, that
 * of converting with the options given; INFO's, OLDFMT_STATUS_OK when the
 * file reads as a container form, else why not. INVALID_ARGUMENT for null. */
OLDFMT_API oldfmt_status oldfmt_report_status(const oldfmt_report *report);

/* How the file counts (oldfmt_outcome_of() of its status and action). */
OLDFMT_API oldfmt_outcome oldfmt_report_outcome(const oldfmt_report *report);

/* The exit status `oldfmt` gives for this file in this operation: 0, or 1
 * when it fails (INFO: the file tells nothing; CHECK: the release does not
 * load it; CONVERT: skipped or failed). */
OLDFMT_API int oldfmt_report_exit_status(const oldfmt_report *report);

/* CONVERT: the new file, *size (when not null) its size; null when there is
 * none. It belongs to the report. */
OLDFMT_API const unsigned char *oldfmt_report_output(const oldfmt_report *report, size_t *size);

/* Hands the output over: the caller releases it with oldfmt_free(); the
 * report keeps its record but no longer the bytes. Null when there is none. */
OLDFMT_API unsigned char *oldfmt_report_take_output(oldfmt_report *report, size_t *size);

/* Releases a report and whatever it still holds. Null is fine. */
OLDFMT_API void oldfmt_report_free(oldfmt_report *report);

/* ---- Re-runs that skip what is done (since 2.4) ------------------------- */

/* The CONVERT report of a file whose output is already up to date (it
 * carries the input's modification time, as `oldfmt convert` gives every
 * output it writes): outcome OLDFMT_OUTCOME_UP_TO_DATE, action "keep",
 * status OLDFMT_STATUS_OK, exit status 0, no output, and nothing about the
 * file's bytes (the face decided from the times alone, without reading it).
 * `options` as for oldfmt_report_new() with OLDFMT_OPERATION_CONVERT.
 * Returns as oldfmt_report_new(). */
OLDFMT_API oldfmt_status oldfmt_report_new_up_to_date(const oldfmt_convert_options *options,
                                                      oldfmt_report **report);

/* The largest data file a reader looks at, in bytes: the header, the largest
 * stored data and the pad bytes. Bytes past it never matter, so a face may
 * refuse a larger file from its size, or read no more than this. */
#define OLDFMT_MAX_FILE_SIZE (OLDFMT_HEADER_SIZE + OLDFMT_MAX_STORED_LENGTH + 3)

/* ---- Names of archive entries (since 2.4) ------------------------------- */

/* The one rule by which every face judges the name of an entry taken from an
 * archive (a .zip, a tar) before it uses the name as a path: for its result,
 * and for the entry of an output archive. `name` is the entry's name as the
 * archive holds it, `length` bytes (a NUL byte in it counts as a control
 * character). Refused, in this order:
 *   an empty name                         "the entry has no name"
 *   a byte 0x00-0x1F or 0x7F              "the entry's name holds a control character"
 *   U+0080-U+009F (C2 80-C2 9F, since 2.5) "the entry's name holds a C1 control character"
 *   U+061C, U+200E, U+200F, U+202A-U+202E,
 *   U+2066-U+2069 (since 2.5)             "the entry's name holds a bidirectional formatting character"
 *   a backslash                           "the entry's name holds a backslash"
 *   a leading '/' or a drive ("C:")       "the entry's name is an absolute path"
 *   a ".." component between slashes      "the entry's name has a \"..\" component"
 * Returns OLDFMT_STATUS_OK for a name that may be used as it stands, or
 * OLDFMT_STATUS_UNSAFE_NAME; *reason (when reason is not null) is set to the
 * sentence above (constant, lives as long as the program; null for an OK
 * name), which oldfmt_report_new_unread() takes as the entry's reason. A null name with a
 * length, or a length above SIZE_MAX / 2, gives OLDFMT_STATUS_INVALID_ARGUMENT.
 * Bytes that are not UTF-8 are not judged here: a face escapes them when it
 * shows the name. */
OLDFMT_API oldfmt_status oldfmt_entry_name_check(const char *name, size_t length, const char **reason);

/* Since 2.5: the one spelling of an entry's path, under which it is written
 * out and compared with the others. The name is judged as by
 * oldfmt_entry_name_check() first; then "." components and empty ones
 * ("./x.bin", "a//b.bin", "a/./b.bin", a trailing '/') are dropped and the
 * rest written to `out` (room for `length` bytes; it may be `name` itself),
 * *out_length set to its length, not terminated. A name whose last
 * component is "." (".", "a/.") names no file and is refused:
 *   a last "." component                  "the entry's name ends in a \".\" component"
 * Returns OLDFMT_STATUS_OK, OLDFMT_STATUS_UNSAFE_NAME with *reason (when not
 * null) as oldfmt_entry_name_check() sets it and *out_length 0, or
 * OLDFMT_STATUS_INVALID_ARGUMENT (a null out_length, a null out with a
 * length, or what oldfmt_entry_name_check() refuses so). Allocates nothing. */
OLDFMT_API oldfmt_status oldfmt_entry_name_normalize(const char *name, size_t length, char *out, size_t *out_length,
                                                     const char **reason);

/* ---- Many files: the batch engine (since 2.6) --------------------------- */

/* What `oldfmt convert`, `oldfmt info` and `oldfmt check` do over files and
 * folders, made here once so that the command, the Python module and any
 * program run one engine and give equal records: the walk of the folders,
 * the filter rules, the outputs' names and the check of the plan before
 * anything is written, re-runs that skip what is done, kept times, in place
 * with backups, dry runs, the worker threads, the writer that makes each
 * output durable (few syncs for many files), and the results in input order.
 *
 * A batch is planned once (oldfmt_batch_new()) and run once
 * (oldfmt_batch_run()). The engine keeps no process state: it installs no
 * signal handler and changes no signal mask, reads no environment variable,
 * and its threads are started and joined inside oldfmt_batch_run(). A
 * program that wants a signal to stop the run calls oldfmt_batch_cancel()
 * from its own signal handling.
 *
 * Outputs are written as `oldfmt convert` writes them: each to a temporary
 * beside it ("NAME.oldfmt-tmp.XXXXXX", marked as the run's by a lock file
 * ".oldfmt-run._XXX" in its folder), made durable with the others of its
 * batch, then renamed over the output, whose folder is synced before the
 * file's result is handed out. An output holds its old bytes or all its new
 * ones at every moment. The temporaries that killed runs left are removed by
 * the next run over the same folders; those of a live run never are. */

typedef struct oldfmt_batch oldfmt_batch; /* opaque: one planned run */

/* How an original replaced in place is kept, as cp, mv and install keep one
 * with --backup=CONTROL. */
typedef enum oldfmt_backup OLDFMT_ENUM_BASE {
    OLDFMT_BACKUP_NONE = 0,     /* not kept */
    OLDFMT_BACKUP_SIMPLE = 1,   /* NAME + backup_suffix, replacing an older backup of that name */
    OLDFMT_BACKUP_NUMBERED = 2, /* NAME.~N~, N one more than the highest there; never replaces one */
    OLDFMT_BACKUP_EXISTING = 3  /* numbered where NAME.~1~ exists, else simple */
} oldfmt_backup;

/* oldfmt_batch_options.flags. */
#define OLDFMT_BATCH_RECURSIVE 0x1u  /* a folder stands for the files below it (else it is a failed result) */
#define OLDFMT_BATCH_IN_PLACE 0x2u   /* CONVERT: each output replaces its input */
#define OLDFMT_BATCH_DRY_RUN 0x4u    /* CONVERT: everything decided, nothing written */
#define OLDFMT_BATCH_UPDATE 0x8u     /* CONVERT: an output with its input's modification time is up to date: not redone */
#define OLDFMT_BATCH_NEW_TIMES 0x10u /* CONVERT: outputs get the time they are written (default: their input's) */
#define OLDFMT_BATCH_FSYNC_EACH 0x20u /* CONVERT: one fsync per output instead of one syncfs per filesystem */

/* One file's result, handed to on_result. It and everything it points to live
 * until on_result returns; copy what is wanted later. The library allocates
 * it: struct_size is its size as the library knows it, and a field added by a
 * later version is there only when it lies within struct_size. */
typedef struct oldfmt_batch_result {
    size_t struct_size;           /* sizeof(oldfmt_batch_result) in the library that made it */
    size_t index;                 /* 0, 1, ... in input order, as oldfmt_batch_item() */
    const char *path;             /* the input, as given or as the walk found it (terminated; any bytes) */
    const char *output;           /* CONVERT: where its output goes or went; null when it has none */
    const oldfmt_report *report;  /* the library's report of the file; read it, never free or change it */
    /* The file's record, as `oldfmt convert --json` (or info, check) prints
     * it: the report's JSON with "path" and, for CONVERT, "output" (null when
     * nothing was or would be written) and "dry_run" added, and "path_hex",
     * "output_hex" (the bytes in hex) for a path that is not UTF-8; keys in
     * byte order, one line, no newline, terminated. */
    const char *json;
    size_t json_length;
    oldfmt_outcome outcome;       /* oldfmt_report_outcome(report) */
    int exit_status;              /* oldfmt_report_exit_status(report) */
} oldfmt_batch_result;

/* What oldfmt_batch_new() plans. Set struct_size to sizeof(oldfmt_batch_options)
 * and every field the run needs; zero is the default of each. */
typedef struct oldfmt_batch_options {
    size_t struct_size;
    oldfmt_operation operation;            /* INFO, CHECK or CONVERT */
    const oldfmt_convert_options *convert; /* as for oldfmt_report_new() (null for INFO: none); the
                                              release, the kind and OLDFMT_CONVERT_* and
                                              OLDFMT_REPORT_LOSS_LIST flags; OLDFMT_CONVERT_FORCE
                                              needs a kind */
    const char *const *paths;              /* the inputs, files and folders, in order */
    size_t path_count;
    /* CONVERT, optional: when not null, outputs[i] is paths[i]'s output,
     * each path is one file, and no walk, naming or filter applies: a client
     * that planned the run itself (oldfmt_batch_item()) hands a worker its
     * share. output_dir must then be null. */
    const char *const *outputs;
    const char *output_dir;                /* CONVERT without IN_PLACE or outputs: the output folder */
    /* The filter rules, tried in order, the first that matches a file or
     * folder below a folder given deciding: "+ PATTERN" takes it, "- PATTERN"
     * leaves it out, "!" clears the rules before it; a path that none matches
     * is taken, and a folder left out is not walked. PATTERN is matched as
     * `oldfmt --include/--exclude` match (rsync's filter patterns: `*`, `**`,
     * `?`, `[...]`, a leading '/' anchors, a trailing '/' matches folders
     * only). Any other text is refused. */
    const char *const *filters;
    size_t filter_count;
    unsigned flags;                        /* OLDFMT_BATCH_* */
    oldfmt_backup backup;                  /* with IN_PLACE; earlier backups are never taken as inputs */
    const char *backup_suffix;             /* SIMPLE and EXISTING; null: ".orig"; no '/' */
    unsigned threads;                      /* worker threads (0: 1), started and joined inside oldfmt_batch_run() */
    /* Called once per file, in input order, each as soon as that file and
     * every earlier one are done (for CONVERT: once its output is durable, or
     * has failed); never two calls at once, from any of the run's threads,
     * the last before oldfmt_batch_run() returns. Null: results are only
     * counted. It must not call oldfmt_batch_run() or oldfmt_batch_free() on
     * the batch, and in C++ must not throw. */
    void (*on_result)(void *context, const oldfmt_batch_result *result);
    void *context;                         /* handed to on_result as it is */
} oldfmt_batch_options;

/* Plans the run: walks the folders (paths in byte order, symbolic links not
 * followed and counted, the output folder, the writer's temporaries and,
 * with a backup control, earlier backups never taken), applies the filters,
 * names every output (the output folder joined with the path below the
 * folder given, or with a file's last component; the input itself in
 * place), and checks the plan (two inputs with one output, an output that is
 * an input) before anything is written. The options and everything they
 * point to are copied: they may go once this returns. Returns
 * OLDFMT_STATUS_OK with *batch set, even when the plan does not hold (then
 * oldfmt_batch_problems() says why and oldfmt_batch_run() refuses to run);
 * or, with *batch null, OLDFMT_STATUS_INVALID_ARGUMENT (a null or short
 * struct, an unknown operation, flag or backup control, a null path, a
 * filter rule that is not one, CONVERT with neither or both of output_dir
 * and IN_PLACE, a backup without IN_PLACE, FORCE without a kind),
 * OLDFMT_STATUS_UNKNOWN_RELEASE or OLDFMT_STATUS_OUT_OF_MEMORY. A file or
 * folder that cannot be read is no error here: it is a failed result. */
OLDFMT_API oldfmt_status oldfmt_batch_new(const oldfmt_batch_options *options, oldfmt_batch **batch);

/* Why the plan does not hold: its lines ("A and B would both be written to
 * C", "A would be written over itself", ..., at most ten and a count of the
 * rest, then a hint), paths quoted as for a terminal, joined by '\n' and
 * terminated, *length (when not null) its length; an empty text when it
 * holds. Owned by the batch. Null for a null batch. */
OLDFMT_API const char *oldfmt_batch_problems(const oldfmt_batch *batch, size_t *length);

/* The number of files planned, each of which gets one result (for progress
 * bars, and len() in Python). 0 for a null batch. */
OLDFMT_API size_t oldfmt_batch_size(const oldfmt_batch *batch);

/* The planned file `index`: its input's path and its output's (null when it
 * has none), owned by the batch. Lets a client plan once and hand out
 * shares (oldfmt_batch_options.outputs). Returns OLDFMT_STATUS_OK, or
 * OLDFMT_STATUS_INVALID_ARGUMENT for a null batch or an index past the end.
 * Null path and output pointers are allowed. */
OLDFMT_API oldfmt_status oldfmt_batch_item(const oldfmt_batch *batch, size_t index, const char **path,
                                           const char **output);

/* Runs the plan, once: first removes the temporaries that killed runs left in
 * the output folders (not for a dry run), then hands each file's result to
 * on_result in input order, and returns when every thread has ended.
 * Memory that runs out fails only the file that needed it: it gets the
 * result of a file that ran out of memory (OLDFMT_STATUS_OUT_OF_MEMORY), so
 * every file gets its result. Returns OLDFMT_STATUS_OK when every file got
 * its result (whatever their own statuses); OLDFMT_STATUS_CANCELLED when
 * oldfmt_batch_cancel() stopped it before: the files already started are
 * finished, their staged outputs committed, and their results handed out
 * (always a run of the first ones, in order); the others get none; or
 * OLDFMT_STATUS_INVALID_ARGUMENT for a null batch, one whose plan does not
 * hold, or one that has already run. One thread runs a batch; other threads
 * may only call oldfmt_batch_cancel() on it meanwhile. */
OLDFMT_API oldfmt_status oldfmt_batch_run(oldfmt_batch *batch);

/* Asks a running batch to stop as soon as it can (before it has run: as soon
 * as it starts). Any thread, at any time until oldfmt_batch_free(); only an
 * atomic store, so a program's signal-handling thread, or a signal handler,
 * may call it. Null is fine. */
OLDFMT_API void oldfmt_batch_cancel(oldfmt_batch *batch);

/* The summary of the run, as `oldfmt convert --json` prints its last line:
 * {"converted":N,"copied":N,"dry_run":B,"failed":N,"files":N,
 * "links_not_followed":N,"skipped":N,"stale_temporaries_removed":N,
 * "summary":true,"up_to_date":N} ("files" the files planned, the counts
 * those of the results handed out), terminated, *length (when not null) its
 * length, owned by the batch; before the run, with the counts 0. Null for a
 * null batch. */
OLDFMT_API const char *oldfmt_batch_summary_json(const oldfmt_batch *batch, size_t *length);

/* The run's exit status, as `oldfmt` gives it: the largest of its results'
 * (0 before the run, and for a run with no files); 1 for a null batch.
 * During the run, this and oldfmt_batch_count() may be called from on_result
 * only. */
OLDFMT_API int oldfmt_batch_exit_status(const oldfmt_batch *batch);

/* The number of results handed out with `outcome`; 0 for a null batch or a
 * value outside the enumeration. */
OLDFMT_API size_t oldfmt_batch_count(const oldfmt_batch *batch, oldfmt_outcome outcome);

/* Releases a batch that is not running, and everything it holds. Null is fine. */
OLDFMT_API void oldfmt_batch_free(oldfmt_batch *batch);

#ifdef __cplusplus
}
#endif

#endif /* OLDFMT_OLDFMT_H */
