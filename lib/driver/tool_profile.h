// One row of the tool table: everything that sets one tool apart from the others.
#pragma once

#include <optional>

#include "convert/converter.h"

namespace oldfmt {

struct ToolProfile {
    const char* tool_name;              // first word of every message line
    int target_id;                      // output bodies never have a newer version
    std::optional<int> source_version;  // the one newer version the converter takes
    bool compressed;                    // container form of the tool's files
    Converter converter;                // nullptr: the tool copies or refuses
    bool sets_is_user;                  // the snapshot tool reads user_mark into IsUser
    bool out_size_hex;                  // out-size line carries "(%Xh)"
    // The converter writes every byte of its output (its older layout has no
    // bytes left at 0xEE), so the work buffer needs no fill under the output:
    // only the pad bytes after it are set, once the converter has returned.
    bool writes_every_byte = false;
};

extern const ToolProfile timeline_profile;
extern const ToolProfile powerup_profile;
extern const ToolProfile sysprefs_profile;
extern const ToolProfile scene_profile;
extern const ToolProfile layerscene_profile;
extern const ToolProfile fxscene_profile;
extern const ToolProfile layerbank_profile;
extern const ToolProfile tonebank_profile;
extern const ToolProfile patternscene_profile;

}  // namespace oldfmt
