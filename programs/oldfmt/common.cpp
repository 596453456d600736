#include "programs/oldfmt/common.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace oldfmt::cli {

InputFile read_input(const std::string& path) {
    InputFile file;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        file.error = errno;
        return file;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        file.error = S_ISDIR(st.st_mode) ? EISDIR : errno;
        ::close(fd);
        return file;
    }
    // Header, the largest stored data the readers take, its pad bytes.
    constexpr std::size_t kMost = OLDFMT_HEADER_SIZE + OLDFMT_MAX_STORED_LENGTH + 3;
    std::size_t want = S_ISREG(st.st_mode) && st.st_size >= 0 ? static_cast<std::size_t>(st.st_size) : 65536;
    if (want > kMost) want = kMost;
    file.bytes.resize(want);
    std::size_t got = 0;
    for (;;) {
        if (got == file.bytes.size()) {
            if (got >= kMost) break;
            file.bytes.resize(std::min(kMost, got * 2 + 4096));
        }
        const ssize_t n = ::read(fd, file.bytes.data() + got, file.bytes.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            file.error = errno;
            break;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    file.bytes.resize(file.error ? 0 : got);
    return file;
}

Inspection inspect(const InputFile& file) {
    Inspection out;
    out.inspection.struct_size = sizeof out.inspection;
    out.info.struct_size = sizeof out.info;
    out.open_error = file.error;
    if (file.error != 0) {
        out.info.reader_result = OLDFMT_READ_CANNOT_OPEN;
        return out;
    }
    oldfmt_inspect(file.bytes.data(), file.bytes.size(), &out.inspection, &out.info);
    return out;
}

std::string release_span() {
    std::size_t count = 0;
    const char* const* releases = oldfmt_releases(&count);
    return std::string(releases[0]) + " to " + releases[count - 1];
}

oldfmt_conversion new_conversion() {
    oldfmt_conversion c{};
    c.struct_size = sizeof c;
    return c;
}

oldfmt_losses new_losses() {
    oldfmt_losses l{};
    l.struct_size = sizeof l;
    return l;
}

namespace {

// The library's words, written by one of its snprintf-like functions.
template <typename Write>
std::string library_text(Write write) {
    char text[512];
    const std::size_t n = write(text, sizeof text);
    if (n < sizeof text) return text;
    std::string whole(n + 1, '\0');
    write(whole.data(), whole.size());
    whole.resize(n);
    return whole;
}

std::string loss_text(const oldfmt_loss& loss) {
    return library_text([&](char* text, std::size_t size) { return oldfmt_loss_text(&loss, text, size); });
}

}  // namespace

LossReport take_losses(oldfmt_losses& losses) {
    LossReport report;
    report.reported = losses.reported != 0;
    if (report.reported)
        report.summary = library_text([&](char* text, std::size_t size) { return oldfmt_losses_summary(&losses, text, size); });
    report.holding_data = losses.holding_data;
    if (losses.losses != nullptr) report.list.assign(losses.losses, losses.losses + losses.count);
    oldfmt_free(losses.losses);
    losses.losses = nullptr;
    losses.count = 0;
    return report;
}

nlohmann::json losses_json(const LossReport& report, bool with_list) {
    if (!report.reported) return nullptr;
    nlohmann::json o = {{"summary", report.summary},
                        {"loses_nothing", report.holding_data == 0},
                        {"count", report.list.size()},
                        {"holding_data", report.holding_data}};
    if (!with_list) {
        o["list"] = nullptr;
        return o;
    }
    const auto index = [](std::int32_t i) { return i < 0 ? nlohmann::json(nullptr) : nlohmann::json(i); };
    nlohmann::json list = nlohmann::json::array();
    for (const oldfmt_loss& l : report.list) {
        const bool has_values = l.type != OLDFMT_LOSS_DROPPED;
        list.push_back({{"type", oldfmt_loss_type_name(l.type)},
                        {"rule", has_values ? nlohmann::json(oldfmt_loss_rule_name(l.rule)) : nlohmann::json(nullptr)},
                        {"block", oldfmt_block_name(l.block)},
                        {"block_index", index(l.block_index)},
                        {"entry", index(l.entry)},
                        {"parent", oldfmt_block_name(l.parent)},
                        {"group", index(l.group)},
                        {"item", index(l.item)},
                        {"record", index(l.record)},
                        {"record_type", index(l.record_type)},
                        {"in_item_chain", l.in_item_chain != 0},
                        {"offset", l.offset},
                        {"width", l.width},
                        {"nonzero", l.nonzero},
                        {"old_value", has_values ? nlohmann::json(l.old_value) : nlohmann::json(nullptr)},
                        {"new_value", has_values ? nlohmann::json(l.new_value) : nlohmann::json(nullptr)},
                        {"holds_data", l.holds_data != 0},
                        {"text", loss_text(l)}});
    }
    o["list"] = std::move(list);
    return o;
}

std::string losses_text(const LossReport& report, bool with_list, const std::string& indent) {
    if (!report.reported) return {};
    std::string text = indent + "losses: " + report.summary + "\n";
    if (with_list)
        for (const oldfmt_loss& l : report.list) text += indent + "  " + loss_text(l) + "\n";
    return text;
}

std::string reason_text(const oldfmt_conversion& result) {
    char text[512];
    const std::size_t n = oldfmt_conversion_reason(&result, text, sizeof text);
    if (n < sizeof text) return text;
    std::string whole(n + 1, '\0');
    oldfmt_conversion_reason(&result, whole.data(), whole.size());
    whole.resize(n);
    return whole;
}

std::vector<std::string> kind_names(std::uint32_t kinds) {
    std::vector<std::string> names;
    for (int k = 0; k < OLDFMT_KIND_COUNT; ++k)
        if (kinds & (1u << k)) names.emplace_back(oldfmt_kind_get(static_cast<oldfmt_kind>(k))->name);
    return names;
}

std::string kind_list(std::uint32_t kinds) {
    const auto names = kind_names(kinds);
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += i + 1 == names.size() ? " or " : ", ";
        out += names[i];
    }
    return out;
}

namespace {

// Length of the UTF-8 sequence at s[i], or 0 when none starts there.
std::size_t utf8_sequence(std::string_view s, std::size_t i) {
    const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char c = b(i);
    if (c < 0x80) return 1;
    std::size_t n;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    if (s.size() - i < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

}  // namespace

bool is_utf8(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string shown(std::string_view name) {
    std::string out;
    char text[8];
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        const std::size_t n = utf8_sequence(name, i);
        if (n == 0 || (n == 2 && c == 0xC2 && static_cast<unsigned char>(name[i + 1]) < 0xA0)) {
            // Not UTF-8, or a C1 control (U+0080 to U+009F): each byte as \xHH.
            for (std::size_t k = 0; k < (n == 0 ? 1 : n); ++k) {
                std::snprintf(text, sizeof text, "\\x%02X", static_cast<unsigned char>(name[i + k]));
                out += text;
            }
            i += n == 0 ? 1 : n;
            continue;
        }
        if (n == 1) {
            switch (c) {
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\t': out += "\\t"; break;
                case '\r': out += "\\r"; break;
                default:
                    if (c < 0x20 || c == 0x7F) {
                        std::snprintf(text, sizeof text, "\\%03o", c);
                        out += text;
                    } else {
                        out += static_cast<char>(c);
                    }
            }
        } else {
            out.append(name.substr(i, n));
        }
        i += n;
    }
    return out;
}

std::string json_text(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = utf8_sequence(bytes, i);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string json_line(const nlohmann::json& object) {
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::string hex4(const unsigned char* bytes) {
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

namespace {
// strerror_r is the XSI one (an int) or the GNU one (the text) by the C library's choice.
[[maybe_unused]] const char* strerror_result(int rc, const char* buffer) { return rc == 0 ? buffer : "Unknown error"; }
[[maybe_unused]] const char* strerror_result(const char* text, const char*) { return text; }
}  // namespace

std::string error_text(int error) {
    char buffer[256];
    return strerror_result(strerror_r(error, buffer, sizeof buffer), buffer);
}

}  // namespace oldfmt::cli

namespace oldfmt::cli {
void put_path(nlohmann::json& object, const char* key, const std::string& path) {
    object[key] = json_text(path);
    if (is_utf8(path)) return;
    std::string hex;
    char text[3];
    for (const char c : path) {
        std::snprintf(text, sizeof text, "%02x", static_cast<unsigned char>(c));
        hex += text;
    }
    object[std::string(key) + "_hex"] = hex;
}
}  // namespace oldfmt::cli
