// The losses of a conversion: the converters note them into a sink while they
// convert; this hands the list out and puts it into words, once for every face.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "api/steps.h"
#include "api/struct_size.h"
#include "api/text.h"
#include "common/checked.h"
#include "oldfmt/oldfmt.h"

using namespace oldfmt;

namespace {

// The report is optional where the conversion is what the caller wants.
bool losses_struct_ok(const oldfmt_losses* losses) { return losses == nullptr || struct_size_ok(losses); }

// `reported` stays 0 and the list empty, which tells a caller that there is no report, as opposed
// to a report of no losses. loss_size gives the distance from one entry to the next in the list
// handed out.
oldfmt_losses no_report() {
    oldfmt_losses l{};
    l.struct_size = sizeof l;
    l.kind = OLDFMT_KIND_AUTO;
    l.loss_size = sizeof(oldfmt_loss);
    return l;
}

// The report of a conversion that went through (or was refused as lossy): the
// sink's entries, in the order of the newer bytes. A keyframe's entries stay
// in the order of its groups and items, which is the order of its body.
void take_report(const oldfmt_conversion& r, LossSink& sink, oldfmt_losses& out) {
    out.reported = 1;
    out.action = r.action;
    out.kind = r.kind;
    // The count is read first, while the sink still holds its entries. release() then hands the
    // list over to the report.
    out.count = sink.size();
    out.losses = sink.release();
    const auto entries = std::span(out.losses, out.count);
    // A single entry with a group switches the sorting off for the whole list.
    const bool in_chains = std::any_of(entries.begin(), entries.end(), [](const oldfmt_loss& l) { return l.group >= 0; });
    // Sorted in place: no memory is taken that could run out after the conversion.
    if (!in_chains)
        std::sort(entries.begin(), entries.end(), [](const oldfmt_loss& a, const oldfmt_loss& b) {
            // Two entries can share an offset, and std::sort does not keep equal ones in order.
            // The rule settles the tie, so the list does not change from run to run.
            return a.offset != b.offset ? a.offset < b.offset : a.rule < b.rule;
        });
    // Counts by the same holds_data test that makes a LOSSLESS conversion fail, so a report
    // refused as lossy has at least one here.
    out.holding_data = static_cast<std::size_t>(
        std::count_if(entries.begin(), entries.end(), [](const oldfmt_loss& l) { return l.holds_data != 0; }));
}

// ---- Words -----------------------------------------------------------------

const char* plural(std::uint64_t n, const char* one, const char* many) { return n == 1 ? one : many; }

// What a summary counts of the dropped bytes: the blocks they lie in.
enum class Unit { effect_me, keymem, record, head, body, trailing, count };

// The parent is tested first, so a KeyMem block inside an EffectMe block counts towards the
// EffectMe block and not a second time as a KeyMem block. Any block without a unit of its own
// counts as a range of the body.
Unit unit_of(const oldfmt_loss& l) {
    if (l.parent == OLDFMT_BLOCK_EFFECT_ME) return Unit::effect_me;
    switch (l.block) {
        case OLDFMT_BLOCK_KEYMEM: return Unit::keymem;
        case OLDFMT_BLOCK_RECORD: return Unit::record;
        case OLDFMT_BLOCK_HEAD: return Unit::head;
        case OLDFMT_BLOCK_TRAILING: return Unit::trailing;
        default: return Unit::body;
    }
}

// The words for one counted block and for several; add_summary() puts the number in front.
struct UnitWords {
    const char* one;
    const char* many;
};
// Indexed by Unit, so the rows must keep the order of the enum. The last row is empty because
// add_summary() words trailing bytes without a block count.
constexpr UnitWords kUnitWords[] = {
    {"EffectMe block", "EffectMe blocks"},
    {"KeyMem block", "KeyMem blocks"},
    {"record cut from 64 to 28 bytes", "records cut from 64 to 28 bytes"},
    {"user head block", "user head blocks"},
    {"newer-only range", "newer-only ranges"},
    {"", ""},
};

// The place that makes two dropped ranges part of the same counted block.
bool same_block(const oldfmt_loss& a, const oldfmt_loss& b, Unit unit) {
    // For EffectMe blocks and records the block index is left out of the comparison: two ranges in
    // KeyMem blocks 0 and 1 of the same EffectMe block make one block, not two.
    if (a.group != b.group || a.item != b.item || a.record != b.record) return false;
    return unit == Unit::effect_me || unit == Unit::record || a.block_index == b.block_index;
}

// The singular is a full sentence without a placeholder, because some rules change more than the
// noun between one and many.
struct RuleWords {
    oldfmt_loss_rule rule;
    const char* one;   // "%llu" stands for the count
    const char* many;
};
// The order here is the order of the clauses in the summary. A rule without a row would be left
// out silently, and a report holding nothing else would read "loses nothing".
constexpr RuleWords kRuleWords[] = {
    {OLDFMT_RULE_CODE_LIMIT, "1 code above 0x6FFF becomes 0x1001", "%llu codes above 0x6FFF become 0x1001"},
    {OLDFMT_RULE_ITEM_BYTE_5, "byte 5 of 1 code item becomes 0", "byte 5 of %llu code items becomes 0"},
    {OLDFMT_RULE_PAIR_ENTRY, "1 pair entry becomes FF FF 00 FF", "%llu pair entries become FF FF 00 FF"},
    {OLDFMT_RULE_GRID_SPLIT, "1 grid entry led by 21 is split", "%llu grid entries led by 21 are split"},
    {OLDFMT_RULE_GRID_CLEAR, "1 grid entry led by 29 or more is cleared",
     "%llu grid entries led by 29 or more are cleared"},
    {OLDFMT_RULE_HEAD_LAST_BYTE, "byte 263 of the user head block becomes 0",
     "byte 263 of %llu user head blocks becomes 0"},
    {OLDFMT_RULE_LENGTH_FIELD, "1 record length field that disagrees with its type is rewritten",
     "%llu record length fields that disagree with their types are rewritten"},
    {OLDFMT_RULE_FLAG_LOW_BITS, "bits 7 to 0 of 1 flag word are not carried",
     "bits 7 to 0 of %llu flag words are not carried"},
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The format comes from kRuleWords and may hold one %llu at most, hence the cast. The singular
// forms hold none, and printf-style formatting ignores the surplus argument.
void add_counted(Text& text, const char* format, std::uint64_t n) { text.add(format, static_cast<unsigned long long>(n)); }
#pragma GCC diagnostic pop

void add_summary(Text& text, std::span<const oldfmt_loss> losses) {
    // Doubles as a marker: it stays empty until the first clause is written, and the last line
    // tests it to see whether anything was lost.
    const char* joint = "";
    for (std::size_t u = 0; u < static_cast<std::size_t>(Unit::count); ++u) {
        const Unit unit = static_cast<Unit>(u);
        std::uint64_t bytes = 0, blocks = 0;
        const oldfmt_loss* last = nullptr;
        for (const oldfmt_loss& l : losses) {
            // Ranges that held just zeros are passed over, so the summary speaks of lost data and
            // not of every byte the older layout lacks.
            if (l.type != OLDFMT_LOSS_DROPPED || !l.holds_data || unit_of(l) != unit) continue;
            bytes += l.nonzero;
            // An entry is compared with the one counted before it, so the entries of one block
            // have to lie next to each other in the list. Ranges of 3, 2 and 5 non-zero bytes in
            // records 4, 4 and 7 give 10 bytes in 2 records.
            if (last == nullptr || !same_block(*last, l, unit)) ++blocks;
            last = &l;
        }
        if (bytes == 0) continue;
        text.add("%sdrops %llu non-zero %s", joint, static_cast<unsigned long long>(bytes), plural(bytes, "byte", "bytes"));
        if (unit == Unit::trailing)
            text.add(" after the end of the layout");
        else
            text.add(" in %llu %s", static_cast<unsigned long long>(blocks),
                     plural(blocks, kUnitWords[u].one, kUnitWords[u].many));
        joint = "; ";
    }
    for (const RuleWords& words : kRuleWords) {
        // Takes rule and bit losses alike, since both name a rule. It counts entries, not bytes:
        // three codes over the limit are three entries and give "3 codes above 0x6FFF become
        // 0x1001".
        const auto n = static_cast<std::uint64_t>(std::count_if(losses.begin(), losses.end(), [&](const oldfmt_loss& l) {
            return l.type != OLDFMT_LOSS_DROPPED && l.rule == words.rule && l.holds_data;
        }));
        if (n == 0) continue;
        text.add("%s", joint);
        add_counted(text, n == 1 ? words.one : words.many, n);
        joint = "; ";
    }
    if (*joint == '\0') text.add("loses nothing");
}

void add_range(Text& text, const oldfmt_loss& l) {
    if (l.width == 1) {
        text.add("byte %llu", static_cast<unsigned long long>(l.offset));
    } else {
        // A range reaching past 2^64 (only a caller's own loss can) ends at the last byte there is.
        std::uint64_t end = 0;
        // The range is worded with its last byte included: offset 40 and width 4 give "bytes 40 to
        // 43".
        const std::uint64_t last = checked_add(l.offset, l.width, end) ? end - 1 : UINT64_MAX;
        text.add("bytes %llu to %llu", static_cast<unsigned long long>(l.offset), static_cast<unsigned long long>(last));
    }
}

// Goes from the outermost place inwards and ends in a colon, for add_loss() to carry on from.
// Group 1, item 2, record 3 of type 5 and a KeyMem block 0 in an EffectMe block give "group 1 item
// 2, record 3 (type 5), EffectMe KeyMemBlock 0: ".
void add_place(Text& text, const oldfmt_loss& l) {
    const char* joint = "";
    // A negative group or record means that the loss does not lie in one, and that part is left
    // out.
    if (l.group >= 0) {
        text.add("group %d item %d", l.group, l.item);
        joint = ", ";
    }
    if (l.record >= 0) {
        text.add("%srecord %d (type %d)", joint, l.record, l.record_type);
        joint = ", ";
    }
    if (l.parent == OLDFMT_BLOCK_EFFECT_ME) {
        text.add("%sEffectMe", joint);
        // A space instead of a comma, so that the inner block reads as part of the EffectMe block.
        joint = " ";
    }
    switch (l.block) {
        case OLDFMT_BLOCK_BODY: text.add("%sbody", joint); break;
        case OLDFMT_BLOCK_TRAILING: text.add("%safter the layout", joint); break;
        case OLDFMT_BLOCK_KEYMEM: text.add("%sKeyMemBlock %d", joint, l.block_index); break;
        case OLDFMT_BLOCK_CODE: text.add("%sCodeBlock %d", joint, l.block_index); break;
        case OLDFMT_BLOCK_EFFECT_ME: text.add("%sEffectMeBlock", joint); break;
        // When the record's number is known it has been named above, and saying "record" again
        // would double it.
        case OLDFMT_BLOCK_RECORD: if (l.record < 0) text.add("%srecord", joint); break;
        case OLDFMT_BLOCK_HEAD: text.add("%shead block", joint); break;
        case OLDFMT_BLOCK_FLAG_ENTRY: text.add("%sflag entry %d", joint, l.entry); break;
        case OLDFMT_BLOCK_PAIR_ENTRY: text.add("%spair entry %d", joint, l.entry); break;
        case OLDFMT_BLOCK_GRID_ENTRY: text.add("%sgrid row %d entry %d", joint, l.block_index, l.entry); break;
        case OLDFMT_BLOCK_CODE_ITEM: text.add("%scode item %d", joint, l.entry); break;
    }
    text.add(l.in_item_chain ? " (in the item's rebuilt chain): " : ": ");
}

// Words one entry of the list, without a count; kRuleWords has the counted forms for the summary.
// The two tables have to be kept in step when a rule is added.
const char* rule_phrase(oldfmt_loss_rule rule) {
    switch (rule) {
        case OLDFMT_RULE_CODE_LIMIT: return "a code above 0x6FFF becomes 0x1001";
        case OLDFMT_RULE_ITEM_BYTE_5: return "item byte 5 becomes 0";
        case OLDFMT_RULE_PAIR_ENTRY: return "a matching pair entry becomes FF FF 00 FF";
        case OLDFMT_RULE_GRID_SPLIT: return "an entry led by 21 is split";
        case OLDFMT_RULE_GRID_CLEAR: return "an entry led by 29 or more is cleared";
        case OLDFMT_RULE_HEAD_LAST_BYTE: return "head block byte 263 becomes 0";
        case OLDFMT_RULE_LENGTH_FIELD: return "the length field becomes the older body size";
        case OLDFMT_RULE_FLAG_LOW_BITS: return "bits 7 to 0 of the flag word are not carried";
        case OLDFMT_RULE_NONE: break;
    }
    return "";
}

void add_loss(Text& text, const oldfmt_loss& l) {
    add_place(text, l);
    // Two hex digits per byte, so a 1-byte value shows as 0x05 and a 2-byte one as 0x0005. Wider
    // ranges stop at 8 digits, the full width of the 32-bit values printed.
    const int digits = static_cast<int>(2 * std::min<std::uint64_t>(l.width, 4));
    switch (l.type) {
        case OLDFMT_LOSS_DROPPED:
            text.add("drops ");
            add_range(text, l);
            text.add(" (%llu %s, %llu non-zero)", static_cast<unsigned long long>(l.width), plural(l.width, "byte", "bytes"),
                     static_cast<unsigned long long>(l.nonzero));
            return;
        case OLDFMT_LOSS_RULE:
            text.add("%s at ", rule_phrase(l.rule));
            add_range(text, l);
            // A rule can also change a value without any data being lost. Such an entry stays in
            // the list and is marked here, while the summary leaves it out.
            text.add(": 0x%0*X -> 0x%0*X%s", digits, l.old_value, digits, l.new_value, l.holds_data ? "" : " (no data lost)");
            return;
        case OLDFMT_LOSS_BITS:
            text.add("%s at ", rule_phrase(l.rule));
            add_range(text, l);
            // For this type `nonzero` counts bits instead of bytes. The values are always shown
            // with four digits.
            text.add(": 0x%04X keeps 0x%04X (%llu %s set)", l.old_value, l.new_value,
                     static_cast<unsigned long long>(l.nonzero), plural(l.nonzero, "lost bit", "lost bits"));
            return;
    }
}

}  // namespace

extern "C" {

oldfmt_status oldfmt_convert_losses(const void* file, size_t size, const oldfmt_convert_options* options,
                                    oldfmt_conversion* result, oldfmt_losses* losses) {
    // Both the result and the report may be null here, unlike in oldfmt_convert(); one that is
    // given must have an accepted struct size.
    if ((result != nullptr && !struct_size_ok(result)) || !losses_struct_ok(losses))
        return OLDFMT_STATUS_INVALID_ARGUMENT;
    LossSink sink(nullptr);
    // The sink is passed on when a report is asked for or when LOSSLESS needs the losses to
    // decide. Without it convert_deciding() refuses LOSSLESS as an invalid argument.
    const bool wanted = losses != nullptr || (struct_size_ok(options) && (options->flags & OLDFMT_CONVERT_LOSSLESS) != 0);
    oldfmt_conversion r{};
    const oldfmt_status status = convert_deciding(file, size, options, r, wanted ? &sink : nullptr);
    oldfmt_losses report = no_report();
    // A lossy refusal keeps its report, so the caller can see what stood in the way. After any
    // other failure the list may be incomplete and is not handed out.
    if (losses != nullptr && (status == OLDFMT_STATUS_OK || status == OLDFMT_STATUS_LOSSY))
        take_report(r, sink, report);
    // The output goes to the caller along with the result. When there is no result nobody else
    // could free it, so it is freed here.
    if (result != nullptr)
        give_out(r, result);
    else
        oldfmt_free(r.output);
    // Given out after a failure too, as an empty report, so the caller does not read what an
    // earlier call left in the struct.
    if (losses != nullptr) give_out(report, losses);
    return status;
}

// Works on a bare body, without a container, checksum or release check. The local conversion
// result carries the kind and the action over to take_report().
oldfmt_status oldfmt_body_losses(oldfmt_kind kind, const void* body, size_t body_size, int is_user,
                                 oldfmt_losses* losses) {
    if (!struct_size_ok(losses)) return OLDFMT_STATUS_INVALID_ARGUMENT;
    LossSink sink(nullptr);
    oldfmt_conversion r{};
    r.struct_size = sizeof r;
    r.kind = kind;
    oldfmt_status status = convert_body_losses(kind, body, body_size, is_user, r, sink);
    // The converter can succeed while the sink could not store all the losses. Such a list would
    // look complete, so the call fails instead.
    if (status == OLDFMT_STATUS_OK && sink.out_of_memory()) status = OLDFMT_STATUS_OUT_OF_MEMORY;
    oldfmt_losses report = no_report();
    if (status == OLDFMT_STATUS_OK) take_report(r, sink, report);
    give_out(report, losses);
    return status;
}

// Gives an empty text when there is no report, and "loses nothing" when there is one without lost
// data. A count without a list behind it is treated as no report, so that it is not read through a
// null pointer.
size_t oldfmt_losses_summary(const oldfmt_losses* losses, char* buffer, size_t size) {
    Text text(buffer, size);
    if (losses != nullptr && struct_size_ok(losses) && losses->reported &&
        (losses->losses != nullptr || losses->count == 0))
        add_summary(text, {losses->losses, losses->count});
    return text.length();
}

// A null loss gives an empty text and length 0.
size_t oldfmt_loss_text(const oldfmt_loss* loss, char* buffer, size_t size) {
    Text text(buffer, size);
    if (loss != nullptr) add_loss(text, *loss);
    return text.length();
}

// A value outside the enum falls past the switch and gives "unknown".
const char* oldfmt_loss_type_name(oldfmt_loss_type type) {
    switch (type) {
        case OLDFMT_LOSS_DROPPED: return "dropped";
        case OLDFMT_LOSS_RULE: return "rule";
        case OLDFMT_LOSS_BITS: return "bits";
    }
    return "unknown";
}

// Short fixed names, as opposed to the sentences of rule_phrase(). OLDFMT_RULE_NONE has a name
// here, where rule_phrase() gives an empty text for it.
const char* oldfmt_loss_rule_name(oldfmt_loss_rule rule) {
    switch (rule) {
        case OLDFMT_RULE_NONE: return "none";
        case OLDFMT_RULE_CODE_LIMIT: return "code_limit";
        case OLDFMT_RULE_ITEM_BYTE_5: return "item_byte_5";
        case OLDFMT_RULE_PAIR_ENTRY: return "pair_entry";
        case OLDFMT_RULE_GRID_SPLIT: return "grid_split";
        case OLDFMT_RULE_GRID_CLEAR: return "grid_clear";
        case OLDFMT_RULE_HEAD_LAST_BYTE: return "head_last_byte";
        case OLDFMT_RULE_LENGTH_FIELD: return "length_field";
        case OLDFMT_RULE_FLAG_LOW_BITS: return "flag_low_bits";
    }
    return "unknown";
}

// Names the block type alone; its index, its record and the block around it are put into words by
// add_place().
const char* oldfmt_block_name(oldfmt_block block) {
    switch (block) {
        case OLDFMT_BLOCK_BODY: return "body";
        case OLDFMT_BLOCK_TRAILING: return "trailing";
        case OLDFMT_BLOCK_KEYMEM: return "keymem";
        case OLDFMT_BLOCK_CODE: return "code";
        case OLDFMT_BLOCK_EFFECT_ME: return "effect_me";
        case OLDFMT_BLOCK_RECORD: return "record";
        case OLDFMT_BLOCK_HEAD: return "head";
        case OLDFMT_BLOCK_FLAG_ENTRY: return "flag_entry";
        case OLDFMT_BLOCK_PAIR_ENTRY: return "pair_entry";
        case OLDFMT_BLOCK_GRID_ENTRY: return "grid_entry";
        case OLDFMT_BLOCK_CODE_ITEM: return "code_item";
    }
    return "unknown";
}

}  // extern "C"
