/*
 * Constant table with one profile per tool, pairing its name with the versions, body form and
 * converter that apply to it. Values match fields by position. A namespace-scope const stays local
 * to its file unless declared extern earlier, so other files can link only to rows so declared.
 */
#include "driver/tool_profile.h"

#include "convert/keyframe.h"

namespace oldfmt {

// clang-format off
//                                       tool_name              target source compressed converter sets_is_user out_size_hex
const ToolProfile timeline_profile     {"oldfmt_timeline",      9,     13,    true,      keyframe_13_9, false,  true};
const ToolProfile powerup_profile      {"oldfmt_powerup",       9,     13,    false,     nullptr,  false,       false};
const ToolProfile sysprefs_profile     {"oldfmt_sysprefs",      11,    14,    false,     nullptr,  false,       true};
// The one row with sets_is_user true; the next row differs only in that and its name.
const ToolProfile scene_profile        {"oldfmt_scene",         9,     13,    true,      nullptr,  true,        true};
const ToolProfile layerscene_profile   {"oldfmt_layerscene",    9,     13,    true,      nullptr,  false,       true};
const ToolProfile fxscene_profile      {"oldfmt_fxscene",       7,     9,     true,      nullptr,  false,       true};
const ToolProfile layerbank_profile    {"oldfmt_layerbank",     3,     5,     false,     nullptr,  false,       true};
// nullopt means no source version at all, which a number such as 0 would not express.
const ToolProfile tonebank_profile     {"oldfmt_tonebank",      1,     std::nullopt, false, nullptr, false,     true};
const ToolProfile patternscene_profile {"oldfmt_patternscene",  4,     std::nullopt, true,  nullptr, false,     true};
// clang-format on

}  // namespace oldfmt
