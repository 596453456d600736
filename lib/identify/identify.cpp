/*
 * Works out which kinds a file could be by reading it in both container forms and testing each
 * body against the layouts of that form's kinds. identify drives read_form, which caches its
 * results in Identified, then gathers a bit mask through candidate_kinds and probe_kind;
 * identify_file turns the outcome into a status.
 */
#include "identify/identify.h"

#include "container/container.h"
#include "container/header.h"

namespace oldfmt {

ProbeResult probe_kind(const ToolProfile& tool, int version, std::span<const std::uint8_t> body, bool is_user) {
    if (tool.probe == nullptr || !tool.source_version) return kProbeNoLayout;
    Layout layout;
    if (version == *tool.source_version)
        layout = Layout::newer;
    else if (version == tool.target_id)
        layout = Layout::older;
    else
        return kProbeNoLayout;
    // The size test must come before body_version, which needs byte 3.
    if (body.size() < 4 || body_version(body) != version) return kProbeMismatch;
    return tool.probe(body, layout, is_user) ? kProbeHolds : kProbeMismatch;
}

std::uint32_t candidate_kinds(bool compressed, std::span<const std::uint8_t> body, bool is_user) {
    if (body.size() < 4) return 0;
    std::uint32_t kinds = 0;
    // Several kinds can share a version: a compressed body at version 9 is probed as keyframe,
    // snapshot and keyss in the older layout and as dmess in the newer.
    for (const ToolProfile& tool : kToolTable)
        if (tool.compressed == compressed && probe_kind(tool, body_version(body), body, is_user) == kProbeHolds)
            kinds |= std::uint32_t{1} << tool.kind;
    return kinds;
}

const FormRead& read_form(std::span<const std::uint8_t> file, oldfmt_container form, Identified& in) {
    FormRead& read = in.forms[form];
    if (!read.read) {
        // Set before parsing, so a failed read is remembered too and not repeated.
        read.read = true;
        read.reader_result = parse_container(file, form == OLDFMT_CONTAINER_COMPRESSED, read.header, read.body);
        if (read.reader_result < 0) read.body = Buffer{};
    }
    return read;
}

void identify(std::span<const std::uint8_t> file, Identified& in) {
    in.candidates = 0;
    in.readable = false;
    in.container = OLDFMT_CONTAINER_PLAIN;
    for (const oldfmt_container form : {OLDFMT_CONTAINER_PLAIN, OLDFMT_CONTAINER_COMPRESSED}) {
        const FormRead& read = read_form(file, form, in);
        if (read.reader_result == kReadOutOfMemory) in.out_of_memory = true;
        if (!read.holds_body()) continue;
        in.candidates |= candidate_kinds(form == OLDFMT_CONTAINER_COMPRESSED, read.body.bytes(), is_user_file(read.header));
        in.readable = true;
        in.container = form;  // the compressed form wins when both read
    }
    // The form that ran out of memory was not probed, so a mask gathered from the other alone
    // would be incomplete.
    if (in.out_of_memory) in.candidates = 0;
}

oldfmt_status identify_file(std::span<const std::uint8_t> file, std::uint32_t& kinds) {
    Identified in;
    identify(file, in);
    kinds = in.candidates;
    if (in.out_of_memory) return OLDFMT_STATUS_OUT_OF_MEMORY;
    return in.readable ? OLDFMT_STATUS_OK : OLDFMT_STATUS_UNREADABLE;
}

}  // namespace oldfmt
