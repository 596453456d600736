// Where the converters note what a conversion loses. Every converter and
// block operation takes an optional sink: without one (the tools) it converts
// as always; with one it also notes each range it drops and each rule it
// applies, at the places its own field maps name, so the conversion and its
// report come from the same tables.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "common/checked.h"
#include "oldfmt/oldfmt.h"

namespace oldfmt {

// The block a loss lies in, inside the context the sink holds.
struct LossPlace {
    oldfmt_block block = OLDFMT_BLOCK_BODY;
    std::int32_t block_index = -1;
    std::int32_t entry = -1;
};

class LossSink {
public:
    // `origin` is the first byte of the newer body: offsets count from it.
    explicit LossSink(const std::uint8_t* origin) : origin_(origin) {}
    ~LossSink() { std::free(losses_); }
    LossSink(const LossSink&) = delete;
    LossSink& operator=(const LossSink&) = delete;

    // The context of the losses noted next; the walkers of chains and groups
    // set and restore it.
    std::int32_t group = -1;
    std::int32_t item = -1;
    std::int32_t record = -1;
    std::int32_t record_type = -1;
    oldfmt_block parent = OLDFMT_BLOCK_BODY;

    // Offsets count from `origin` (the body, or an item's rebuilt chain).
    void set_origin(const std::uint8_t* origin, bool item_chain) {
        origin_ = origin;
        in_item_chain_ = item_chain;
    }
    const std::uint8_t* origin() const { return origin_; }
    bool in_item_chain() const { return in_item_chain_; }

    // Newer bytes the older layout has no room for. An empty span notes nothing.
    void dropped(std::span<const std::uint8_t> newer, LossPlace place) {
        if (newer.empty()) return;
        std::uint64_t nonzero = 0;
        for (const std::uint8_t b : newer) nonzero += b != 0;
        oldfmt_loss& l = add(OLDFMT_LOSS_DROPPED, OLDFMT_RULE_NONE, newer, place);
        l.nonzero = nonzero;
        l.holds_data = nonzero != 0;
    }

    // A value that a rule rewrote from `was` to `now`.
    void rule(std::span<const std::uint8_t> newer, oldfmt_loss_rule rule, LossPlace place, std::uint32_t was,
              std::uint32_t now) {
        this->rule(newer, rule, place, was, now, was != now);
    }

    // The same for a value whose rewriting loses data only where `holds_data`
    // says (a length field that its record type implies anyway holds none).
    void rule(std::span<const std::uint8_t> newer, oldfmt_loss_rule rule, LossPlace place, std::uint32_t was,
              std::uint32_t now, bool holds_data) {
        oldfmt_loss& l = add(OLDFMT_LOSS_RULE, rule, newer, place);
        l.old_value = was;
        l.new_value = now;
        l.holds_data = holds_data;
    }

    // Bits of `was` outside `carried_mask` that the older layout does not keep.
    void bits(std::span<const std::uint8_t> newer, oldfmt_loss_rule rule, LossPlace place, std::uint32_t was,
              std::uint32_t carried_mask) {
        oldfmt_loss& l = add(OLDFMT_LOSS_BITS, rule, newer, place);
        l.old_value = was;
        l.new_value = was & carried_mask;
        l.nonzero = static_cast<std::uint64_t>(std::popcount(was & ~carried_mask));
        l.holds_data = l.nonzero != 0;
    }

    bool out_of_memory() const { return out_of_memory_; }
    std::size_t size() const { return size_; }
    std::span<const oldfmt_loss> losses() const { return {losses_, size_}; }

    // Hands the entries over (null when there are none); the sink is then empty.
    oldfmt_loss* release() {
        oldfmt_loss* out = losses_;
        losses_ = nullptr;
        size_ = capacity_ = 0;
        return out;
    }

private:
    oldfmt_loss& add(oldfmt_loss_type type, oldfmt_loss_rule rule, std::span<const std::uint8_t> newer, LossPlace place) {
        if (size_ == capacity_ && !grow()) {
            out_of_memory_ = true;
            return scratch_;
        }
        oldfmt_loss& l = losses_[size_++];
        l = oldfmt_loss{};
        l.type = type;
        l.rule = rule;
        l.block = place.block;
        l.block_index = place.block_index;
        l.entry = place.entry;
        l.parent = parent;
        l.group = group;
        l.item = item;
        l.record = record;
        l.record_type = record_type;
        l.in_item_chain = in_item_chain_;
        l.offset = static_cast<std::uint64_t>(newer.data() - origin_);
        l.width = newer.size();
        return l;
    }

    bool grow() {
        std::size_t capacity = 64, bytes = 0;
        if (capacity_ != 0 && !checked_mul(capacity_, std::size_t{2}, capacity)) return false;
        if (!checked_mul(capacity, sizeof(oldfmt_loss), bytes)) return false;
        void* more = std::realloc(losses_, bytes);
        if (more == nullptr) return false;
        losses_ = static_cast<oldfmt_loss*>(more);
        capacity_ = capacity;
        return true;
    }

    const std::uint8_t* origin_;
    bool in_item_chain_ = false;
    oldfmt_loss* losses_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
    bool out_of_memory_ = false;
    oldfmt_loss scratch_{};  // written to, and forgotten, once memory ran out
};

// Saves the sink's context and puts it back at the end of a scope.
class LossContext {
public:
    explicit LossContext(LossSink* sink)
        : sink_(sink),
          group_(sink ? sink->group : -1),
          item_(sink ? sink->item : -1),
          record_(sink ? sink->record : -1),
          record_type_(sink ? sink->record_type : -1),
          parent_(sink ? sink->parent : OLDFMT_BLOCK_BODY) {}
    ~LossContext() {
        if (!sink_) return;
        sink_->group = group_;
        sink_->item = item_;
        sink_->record = record_;
        sink_->record_type = record_type_;
        sink_->parent = parent_;
    }
    LossContext(const LossContext&) = delete;
    LossContext& operator=(const LossContext&) = delete;

private:
    LossSink* sink_;
    std::int32_t group_, item_, record_, record_type_;
    oldfmt_block parent_;
};

// The bytes of `bytes` from `offset` on, `width` of them, as far as `bytes` reaches.
inline std::span<const std::uint8_t> clipped(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width) {
    if (offset >= bytes.size()) return {};
    return bytes.subspan(offset, std::min(width, bytes.size() - offset));
}

// The bytes after `end`, which a converter that stops there never reads.
inline void note_trailing(LossSink* sink, std::span<const std::uint8_t> body, std::size_t end) {
    if (sink) sink->dropped(clipped(body, end, body.size()), {OLDFMT_BLOCK_TRAILING});
}

}  // namespace oldfmt
