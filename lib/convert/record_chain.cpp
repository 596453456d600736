#include "convert/record_chain.h"

#include <algorithm>

#include "common/bytes.h"
#include "convert/blocks.h"

namespace oldfmt {
namespace {

constexpr std::uint8_t kOlderVersion = 9;
constexpr std::size_t kVersionAt = 3, kTypeAt = 4, kContinueAt = 5, kLengthAt = 6;

enum class Body { effect_me, copied, cut_64_28 };

// Record types by range; any type outside these ranges cannot be converted.
struct RecordKind {
    std::uint8_t first_type, last_type;
    std::size_t newer_size, older_size;
    Body body;
};

constexpr RecordKind kRecordKinds[] = {
    {1, 4, kEffectMeNewerSize, kEffectMeOlderSize, Body::effect_me},
    {13, 16, kEffectMeNewerSize, kEffectMeOlderSize, Body::effect_me},
    {46, 101, 24, 24, Body::copied},
    {102, 103, 144, 144, Body::copied},
    {104, 105, 384, 384, Body::copied},
    {106, 109, 140, 140, Body::copied},
    {110, 117, 64, 28, Body::cut_64_28},
};

// The 64-to-28 records keep their first 28 bytes and get body byte 3 = 1.
constexpr std::size_t kCutVersionAt = 3;
constexpr std::uint8_t kCutVersion = 1;

const RecordKind* record_kind(std::uint8_t type) {
    for (const RecordKind& kind : kRecordKinds)
        if (type >= kind.first_type && type <= kind.last_type) return &kind;
    return nullptr;
}

}  // namespace

int motidashi_13_9(std::span<const std::uint8_t> source, std::int32_t* consumed,
                   std::span<std::uint8_t> destination, std::int32_t* produced) {
    std::int32_t own_consumed, own_produced;
    std::int32_t& in = consumed ? *consumed : own_consumed;
    std::int32_t& out = produced ? *produced : own_produced;
    in = 0;
    out = 0;
    for (;;) {
        const auto rest_in = source.subspan(static_cast<std::size_t>(in));
        const auto rest_out = destination.subspan(static_cast<std::size_t>(out));
        if (rest_in.size() < kRecordHeaderSize || rest_out.size() < kRecordHeaderSize) return -1;
        const auto header = rest_in.first(kRecordHeaderSize);
        const auto new_header = rest_out.first(kRecordHeaderSize);
        std::copy(header.begin(), header.end(), new_header.begin());
        new_header[kVersionAt] = kOlderVersion;
        in += static_cast<std::int32_t>(kRecordHeaderSize);
        out += static_cast<std::int32_t>(kRecordHeaderSize);

        const RecordKind* kind = record_kind(header[kTypeAt]);
        if (kind == nullptr || rest_in.size() - kRecordHeaderSize < kind->newer_size ||
            rest_out.size() - kRecordHeaderSize < kind->older_size)
            return -1;
        const auto body = rest_in.subspan(kRecordHeaderSize, kind->newer_size);
        const auto new_body = rest_out.subspan(kRecordHeaderSize, kind->older_size);
        switch (kind->body) {
            case Body::effect_me:
                ss_effect_me_12_8(body, new_body);
                break;
            case Body::copied:
                std::copy(body.begin(), body.end(), new_body.begin());
                break;
            case Body::cut_64_28:
                std::copy_n(body.begin(), kind->older_size, new_body.begin());
                new_body[kCutVersionAt] = kCutVersion;
                break;
        }
        // Only records whose body changes size get a new length field.
        if (kind->older_size != kind->newer_size)
            store_be16(new_header, kLengthAt, static_cast<std::uint16_t>(kind->older_size));
        in += static_cast<std::int32_t>(kind->newer_size);
        out += static_cast<std::int32_t>(kind->older_size);

        if (header[kContinueAt] == 0) return 0;
    }
}

std::size_t record_body_size_13(std::uint8_t type) {
    const RecordKind* kind = record_kind(type);
    return kind ? kind->newer_size : 0;
}

std::size_t record_body_size_9(std::uint8_t type) {
    const RecordKind* kind = record_kind(type);
    return kind ? kind->older_size : 0;
}

}  // namespace oldfmt
