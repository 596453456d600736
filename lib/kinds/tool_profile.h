// The table of kinds: one row per data kind and its tool, with everything the
// code needs of a kind (its converter and layout probe, the forms of its
// messages). Code iterates this table; the build reads the same kinds from
// kinds.txt beside it, and kind_list_check.cpp has the compiler check that
// the two agree.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "convert/converter.h"
#include "convert/dmess.h"
#include "convert/initstat.h"
#include "convert/keyframe.h"
#include "convert/keymem.h"
#include "convert/keyss.h"
#include "convert/setup.h"
#include "convert/snapshot.h"
#include "convert/probe.h"
#include "oldfmt/oldfmt.h"

namespace oldfmt {

struct ToolProfile {
    oldfmt_kind kind;                   // the row's place in the table
    const char* kind_name;              // "keyframe", ...
    const char* tool_name;              // first word of every message line
    int target_id;                      // output bodies never have a newer version
    std::optional<int> source_version;  // the one newer version the converter takes
    bool compressed;                    // container form of the kind's files
    Converter converter;                // nullptr: the tool copies or refuses
    bool sets_is_user;                  // the converter reads the user mark (header byte 8)
    bool out_size_hex;                  // out-size line carries "(%Xh)"
    LayoutProbe probe;                  // the layout at source and target version; nullptr: none known
    // The converter writes every byte of its output (its older layout leaves
    // no byte at 0xEE), so its work buffer needs no 0xEE fill.
    bool writes_every_byte = false;
};

// clang-format off
inline constexpr ToolProfile kToolTable[] = {
//   kind                        kind_name       tool_name              target source        compressed converter                  sets_is_user out_size_hex probe         writes_every_byte
    {OLDFMT_KIND_KEYFRAME,       "keyframe",     "oldfmt_timeline",     9,     13,           true,      ignores_user<keyframe_13_9>, false,     true,  probe_keyframe},
    {OLDFMT_KIND_INITSTAT,       "initstat",     "oldfmt_powerup",      9,     13,           false,     ignores_user<initstat_13_9>, false,     false, probe_initstat},
    {OLDFMT_KIND_SETUP,          "setup",        "oldfmt_sysprefs",     11,    14,           false,     ignores_user<setup_14_11>,   false,     true,  probe_setup},
    {OLDFMT_KIND_SNAPSHOT,       "snapshot",     "oldfmt_scene",        9,     13,           true,      snapshot_13_9,               true,      true,  probe_snapshot},
    {OLDFMT_KIND_KEYSS,          "keyss",        "oldfmt_layerscene",   9,     13,           true,      ignores_user<keyss_13_9>,    false,     true,  probe_keyss,  true},
    {OLDFMT_KIND_DMESS,          "dmess",        "oldfmt_fxscene",      7,     9,            true,      ignores_user<dmess_9_7>,     false,     true,  probe_dmess,  true},
    {OLDFMT_KIND_KEYMEM,         "keymem",       "oldfmt_layerbank",    3,     5,            false,     ignores_user<keymem_5_3>,    false,     true,  probe_keymem, true},
    {OLDFMT_KIND_TONEBANK,       "tonebank",     "oldfmt_tonebank",     1,     std::nullopt, false,     nullptr,                   false,       true,  nullptr},
    {OLDFMT_KIND_PATTERNSCENE,   "patternscene", "oldfmt_patternscene", 4,     std::nullopt, true,      nullptr,                   false,       true,  nullptr},
};
// clang-format on

// Row i describes kind i, every kind of the public enumeration has its row,
// and a source version is above the target. That a converter goes with each
// source version is checked by the tests (tests/tool_table_test.cpp): under
// -fsanitize=null, comparing the address of a template instance such as
// ignores_user<...> with null is no constant expression.
constexpr bool tool_table_is_consistent() {
    if (std::size(kToolTable) != OLDFMT_KIND_COUNT) return false;
    for (std::size_t i = 0; i < std::size(kToolTable); ++i) {
        const ToolProfile& row = kToolTable[i];
        if (static_cast<std::size_t>(row.kind) != i) return false;
        if (row.source_version && *row.source_version <= row.target_id) return false;
        if ((row.probe != nullptr) != row.source_version.has_value()) return false;
        for (std::size_t j = 0; j < i; ++j)
            if (std::string_view(row.kind_name) == kToolTable[j].kind_name ||
                std::string_view(row.tool_name) == kToolTable[j].tool_name)
                return false;
    }
    return true;
}
// GCC's -fsanitize=undefined keeps a function's address from being compared
// with nullptr in a constant expression; the other builds check the table.
#if !defined(__SANITIZE_ADDRESS__)
static_assert(tool_table_is_consistent());
#endif

// The row of a kind; `kind` must be one of the enumeration's values.
constexpr const ToolProfile& tool_profile(oldfmt_kind kind) { return kToolTable[kind]; }

// The row whose kind name or tool name is `name`, or nullptr.
constexpr const ToolProfile* find_tool_profile(std::string_view name) {
    for (const ToolProfile& row : kToolTable)
        if (name == row.kind_name || name == row.tool_name) return &row;
    return nullptr;
}

}  // namespace oldfmt
