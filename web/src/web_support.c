/* What the JavaScript face needs besides the C API: the header's constants
 * and where the fields of the structs it fills lie in this build (so that no
 * value or offset is written twice), and how many heap bytes are in use (for
 * the leak check of its tests). */
#include <malloc.h>
#include <stddef.h>
#include <stdint.h>

#include "oldfmt/oldfmt.h"

typedef struct oldfmt_web_field {
    const char *name;  /* "struct.field"; "struct" alone for its size; null ends the table */
    uint32_t value;
} oldfmt_web_field;

#define SIZE(s) {#s, sizeof(s)}
#define FIELD(s, f) {#s "." #f, offsetof(s, f)}

static const oldfmt_web_field kLayout[] = {
    {"kind_count", OLDFMT_KIND_COUNT},
    {"kind_auto", (uint32_t)OLDFMT_KIND_AUTO},
    {"container_compressed", OLDFMT_CONTAINER_COMPRESSED},
    {"max_file_size", OLDFMT_MAX_FILE_SIZE},
    {"operation_info", OLDFMT_OPERATION_INFO},
    {"operation_check", OLDFMT_OPERATION_CHECK},
    {"operation_convert", OLDFMT_OPERATION_CONVERT},
    {"flag_force", OLDFMT_CONVERT_FORCE},
    {"flag_ignore_checksum", OLDFMT_CONVERT_IGNORE_CHECKSUM},
    {"flag_lossless", OLDFMT_CONVERT_LOSSLESS},
    {"flag_report_loss_list", OLDFMT_REPORT_LOSS_LIST},
    {"status_out_of_memory", OLDFMT_STATUS_OUT_OF_MEMORY},
    {"status_write_error", OLDFMT_STATUS_WRITE_ERROR},
    FIELD(oldfmt_kind_info, name),
    FIELD(oldfmt_kind_info, tool_name),
    FIELD(oldfmt_kind_info, container),
    FIELD(oldfmt_kind_info, target_version),
    FIELD(oldfmt_kind_info, source_version),
    SIZE(oldfmt_convert_options),
    FIELD(oldfmt_convert_options, struct_size),
    FIELD(oldfmt_convert_options, release),
    FIELD(oldfmt_convert_options, kind),
    FIELD(oldfmt_convert_options, flags),
    {NULL, 0},
};

const oldfmt_web_field *oldfmt_web_layout(void) { return kLayout; }

size_t oldfmt_web_heap_in_use(void) { return mallinfo().uordblks; }
