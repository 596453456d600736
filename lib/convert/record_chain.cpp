#include "convert/record_chain.h"

#include <algorithm>

#include "common/bytes.h"
#include "common/span_reader.h"
#include "convert/blocks.h"
#include "convert/field_map.h"

namespace oldfmt {
namespace {

constexpr std::uint8_t kOlderVersion = 9;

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
constexpr Range kCutDropped[] = {{28, 64 - 28}};

const RecordKind* record_kind(std::uint8_t type) {
    for (const RecordKind& kind : kRecordKinds)
        if (type >= kind.first_type && type <= kind.last_type) return &kind;
    return nullptr;
}

}  // namespace

int motidashi_13_9(std::span<const std::uint8_t> source, std::int32_t* consumed,
                   std::span<std::uint8_t> destination, std::int32_t* produced, LossSink* sink) {
    Cursor in(source);
    Cursor out(destination);
    int result = -1;
    const LossContext context(sink);
    for (std::int32_t index = 0;; ++index) {
        // A header that does not fit either buffer is not taken from either.
        std::span<const std::uint8_t> header;
        std::span<std::uint8_t> new_header;
        if (!in.has(kRecordHeaderSize) || !out.has(kRecordHeaderSize)) break;
        in.take(kRecordHeaderSize, header);
        out.take(kRecordHeaderSize, new_header);
        std::copy(header.begin(), header.end(), new_header.begin());
        new_header[kRecordVersionAt] = kOlderVersion;

        const RecordKind* kind = record_kind(header[kRecordTypeAt]);
        std::span<const std::uint8_t> body;
        std::span<std::uint8_t> new_body;
        if (kind == nullptr || !in.has(kind->newer_size) || !out.has(kind->older_size)) break;
        in.take(kind->newer_size, body);
        out.take(kind->older_size, new_body);
        if (sink) {
            sink->record = index;
            sink->record_type = header[kRecordTypeAt];
            // The length field is rewritten only where the body changes size;
            // the length it had is lost, which matters only where it was not
            // the one the type implies.
            if (kind->older_size != kind->newer_size) {
                const std::uint16_t was = load_be16(header, kRecordLengthAt);
                sink->rule(header.subspan(kRecordLengthAt, 2), OLDFMT_RULE_LENGTH_FIELD, {OLDFMT_BLOCK_RECORD}, was,
                           static_cast<std::uint32_t>(kind->older_size), was != kind->newer_size);
            }
        }
        switch (kind->body) {
            case Body::effect_me:
                ss_effect_me_12_8(body, new_body, sink);
                break;
            case Body::copied:
                std::copy(body.begin(), body.end(), new_body.begin());
                break;
            case Body::cut_64_28:
                std::copy_n(body.begin(), kind->older_size, new_body.begin());
                new_body[kCutVersionAt] = kCutVersion;
                note_dropped(sink, body, kCutDropped, {OLDFMT_BLOCK_RECORD});
                break;
        }
        // Only records whose body changes size get a new length field.
        if (kind->older_size != kind->newer_size)
            store_be16(new_header, kRecordLengthAt, static_cast<std::uint16_t>(kind->older_size));
        if (header[kRecordContinueAt] == 0) {
            result = 0;
            break;
        }
    }
    if (consumed) *consumed = static_cast<std::int32_t>(in.position());
    if (produced) *produced = static_cast<std::int32_t>(out.position());
    return result;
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
