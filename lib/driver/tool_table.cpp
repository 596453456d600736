/*
 * Supplies the constants that run_tool works from: the versions that choose between copying,
 * converting and refusing, the converter, the container form and the message format. Values are
 * positional, so their order must match ToolProfile's members, and a row that omits the last one
 * gets false.
 */
#include "driver/tool_profile.h"

#include "convert/dmess.h"
#include "convert/initstat.h"
#include "convert/keyframe.h"
#include "convert/keymem.h"
#include "convert/keyss.h"
#include "convert/setup.h"
#include "convert/snapshot.h"

namespace oldfmt {

// clang-format off
//                                       tool_name              target source compressed converter      sets_is_user out_size_hex writes_every_byte
const ToolProfile timeline_profile     {"oldfmt_timeline",      9,     13,    true,      keyframe_13_9, false,       true};
const ToolProfile powerup_profile      {"oldfmt_powerup",       9,     13,    false,     initstat_13_9, false,       false};
// The last flag is left out, so run_tool fills the whole work buffer with 0xEE before this
// converter runs.
const ToolProfile sysprefs_profile     {"oldfmt_sysprefs",      11,    14,    false,     setup_14_11,   false,       true};
const ToolProfile scene_profile        {"oldfmt_scene",         9,     13,    true,      snapshot_13_9, true,        true};
const ToolProfile layerscene_profile   {"oldfmt_layerscene",    9,     13,    true,      keyss_13_9,    false,       true,        true};
const ToolProfile fxscene_profile      {"oldfmt_fxscene",       7,     9,     true,      dmess_9_7,     false,       true,        true};
const ToolProfile layerbank_profile    {"oldfmt_layerbank",     3,     5,     false,     keymem_5_3,    false,       true,        true};
// With no converter, a body above version 1 is refused and any other is written back unchanged.
const ToolProfile tonebank_profile     {"oldfmt_tonebank",      1,     std::nullopt, false, nullptr,    false,       true};
const ToolProfile patternscene_profile {"oldfmt_patternscene",  4,     std::nullopt, true,  nullptr,    false,       true};
// clang-format on

}  // namespace oldfmt
