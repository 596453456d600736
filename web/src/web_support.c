/* What the JavaScript face needs besides the C API: where the fields of the
 * API's structs lie in this build (so that no offset is written twice), and
 * how many heap bytes are in use (for the leak check of its tests). */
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
    {"flag_force", OLDFMT_CONVERT_FORCE},
    {"flag_ignore_checksum", OLDFMT_CONVERT_IGNORE_CHECKSUM},
    {"override_kind", OLDFMT_OVERRIDE_KIND},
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
    SIZE(oldfmt_conversion),
    FIELD(oldfmt_conversion, struct_size),
    FIELD(oldfmt_conversion, action),
    FIELD(oldfmt_conversion, reader_result),
    FIELD(oldfmt_conversion, from_version),
    FIELD(oldfmt_conversion, to_version),
    FIELD(oldfmt_conversion, in_body_length),
    FIELD(oldfmt_conversion, out_body_length),
    FIELD(oldfmt_conversion, output),
    FIELD(oldfmt_conversion, output_size),
    FIELD(oldfmt_conversion, status),
    FIELD(oldfmt_conversion, kind),
    FIELD(oldfmt_conversion, candidate_kinds),
    FIELD(oldfmt_conversion, checksum_ignored),
    FIELD(oldfmt_conversion, kind_mismatch_ignored),
    SIZE(oldfmt_inspection),
    FIELD(oldfmt_inspection, struct_size),
    FIELD(oldfmt_inspection, readable),
    FIELD(oldfmt_inspection, container),
    FIELD(oldfmt_inspection, candidate_kinds),
    SIZE(oldfmt_plan),
    FIELD(oldfmt_plan, struct_size),
    FIELD(oldfmt_plan, action),
    FIELD(oldfmt_plan, to_version),
    FIELD(oldfmt_plan, action_name),
    SIZE(oldfmt_verdict),
    FIELD(oldfmt_verdict, struct_size),
    FIELD(oldfmt_verdict, ok),
    FIELD(oldfmt_verdict, kind),
    FIELD(oldfmt_verdict, target_version),
    FIELD(oldfmt_verdict, container_ok),
    FIELD(oldfmt_verdict, checksum_ok),
    FIELD(oldfmt_verdict, version_ok),
    FIELD(oldfmt_verdict, version),
    FIELD(oldfmt_verdict, layout_name),
    FIELD(oldfmt_verdict, reason_length),
    SIZE(oldfmt_file_info),
    FIELD(oldfmt_file_info, struct_size),
    FIELD(oldfmt_file_info, reader_result),
    FIELD(oldfmt_file_info, stored_length),
    FIELD(oldfmt_file_info, checksum_stored),
    FIELD(oldfmt_file_info, checksum_computed),
    FIELD(oldfmt_file_info, checksum_ok),
    FIELD(oldfmt_file_info, user_mark),
    FIELD(oldfmt_file_info, body_length),
    FIELD(oldfmt_file_info, has_version),
    FIELD(oldfmt_file_info, version),
    {"flag_lossless", OLDFMT_CONVERT_LOSSLESS},
    {"status_lossy", OLDFMT_STATUS_LOSSY},
    SIZE(oldfmt_losses),
    FIELD(oldfmt_losses, struct_size),
    FIELD(oldfmt_losses, reported),
    FIELD(oldfmt_losses, count),
    FIELD(oldfmt_losses, holding_data),
    FIELD(oldfmt_losses, loss_size),
    FIELD(oldfmt_losses, losses),
    FIELD(oldfmt_loss, type),
    FIELD(oldfmt_loss, rule),
    FIELD(oldfmt_loss, block),
    FIELD(oldfmt_loss, block_index),
    FIELD(oldfmt_loss, entry),
    FIELD(oldfmt_loss, parent),
    FIELD(oldfmt_loss, group),
    FIELD(oldfmt_loss, item),
    FIELD(oldfmt_loss, record),
    FIELD(oldfmt_loss, record_type),
    FIELD(oldfmt_loss, in_item_chain),
    FIELD(oldfmt_loss, offset),
    FIELD(oldfmt_loss, width),
    FIELD(oldfmt_loss, nonzero),
    FIELD(oldfmt_loss, old_value),
    FIELD(oldfmt_loss, new_value),
    FIELD(oldfmt_loss, holds_data),
    {NULL, 0},
};

const oldfmt_web_field *oldfmt_web_layout(void) { return kLayout; }

size_t oldfmt_web_heap_in_use(void) { return mallinfo().uordblks; }
