/* Compiled with the grown header: the sizes the grown library's structs have,
 * so that the test can see that they did grow. */
#include <stddef.h>

#include "oldfmt/oldfmt.h"

size_t grown_size_file_info(void) { return sizeof(oldfmt_file_info); }
size_t grown_size_conversion(void) { return sizeof(oldfmt_conversion); }
size_t grown_size_convert_options(void) { return sizeof(oldfmt_convert_options); }
size_t grown_size_inspection(void) { return sizeof(oldfmt_inspection); }
size_t grown_size_plan(void) { return sizeof(oldfmt_plan); }
size_t grown_size_verdict(void) { return sizeof(oldfmt_verdict); }
size_t grown_size_losses(void) { return sizeof(oldfmt_losses); }
size_t grown_size_batch_options(void) { return sizeof(oldfmt_batch_options); }
size_t grown_size_batch_result(void) { return sizeof(oldfmt_batch_result); }
