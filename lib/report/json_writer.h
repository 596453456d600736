// The one JSON writer of the library: compact objects on one line, as
// nlohmann::json's dump() and JavaScript's JSON.stringify() print them, into
// memory taken with malloc. Nothing throws: a failed allocation is remembered
// and the text is then refused as a whole. Keys are written in the order
// given; the callers give them in byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "common/checked.h"
#include "common/names.h"

namespace oldfmt {

// Text that grows in memory taken with malloc, always terminated.
class GrowingText {
public:
    GrowingText() = default;
    GrowingText(const GrowingText&) = delete;
    GrowingText& operator=(const GrowingText&) = delete;
    ~GrowingText() { std::free(data_); }

    void append(const char* bytes, std::size_t n) {
        std::size_t length = 0;
        if (!failed_ && !checked_add(length_, n, length)) failed_ = true;
        if (failed_ || !reserve(length)) return;
        std::memcpy(data_ + length_, bytes, n);
        length_ += n;
        data_[length_] = '\0';
    }
    void append(std::string_view text) { append(text.data(), text.size()); }

    // Something that belongs in the text could not be had: the text is refused.
    void fail() { failed_ = true; }

    // The text, terminated, for the caller to free; null when memory ran out.
    char* take(std::size_t* length) {
        if (failed_ || !reserve(length_)) return nullptr;
        char* out = data_;
        if (length) *length = length_;
        data_ = nullptr;
        length_ = capacity_ = 0;
        return out;
    }

private:
    // Room for `n` bytes and the terminator; a size that a size_t cannot
    // hold is memory that cannot be had.
    bool reserve(std::size_t n) {
        std::size_t needed = 0;
        if (!checked_add(n, std::size_t{1}, needed)) {
            failed_ = true;
            return false;
        }
        if (needed <= capacity_) return true;
        std::size_t grown = 256;
        if (capacity_ >= 256 && !checked_mul(capacity_, std::size_t{2}, grown)) grown = needed;
        if (grown < needed) grown = needed;
        char* bigger = static_cast<char*>(std::realloc(data_, grown));
        if (bigger == nullptr) {
            failed_ = true;
            return false;
        }
        if (data_ == nullptr) bigger[0] = '\0';
        data_ = bigger;
        capacity_ = grown;
        return true;
    }

    char* data_ = nullptr;
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;
    bool failed_ = false;
};

class JsonWriter {
public:
    void begin_object() { open('{'); }
    void end_object() { close('}'); }
    void begin_array() { open('['); }
    void end_array() { close(']'); }

    // A key of the object open; its value follows.
    void key(const char* name) {
        comma();
        text_.append("\"", 1);
        text_.append(name);
        text_.append("\":", 2);
        after_key_ = true;
    }

    void string(std::string_view value) {
        comma();
        text_.append("\"", 1);
        escape_json(value, [&](const char* bytes, std::size_t n) { text_.append(bytes, n); });
        text_.append("\"", 1);
    }
    void integer(long long value) {
        char digits[24];
        raw(digits, static_cast<std::size_t>(std::snprintf(digits, sizeof digits, "%lld", value)));
    }
    void unsigned_integer(unsigned long long value) {
        char digits[24];
        raw(digits, static_cast<std::size_t>(std::snprintf(digits, sizeof digits, "%llu", value)));
    }
    void boolean(bool value) { value ? raw("true", 4) : raw("false", 5); }
    void null() { raw("null", 4); }

    // key and value at once.
    void field(const char* name, std::string_view value) { key(name), string(value); }
    void field(const char* name, const char* value) { key(name), value ? string(value) : null(); }
    void field(const char* name, bool value) { key(name), boolean(value); }
    void field(const char* name, int value) { key(name), integer(value); }
    void field_null(const char* name) { key(name), null(); }

    void fail() { text_.fail(); }
    GrowingText& text() { return text_; }

private:
    static constexpr int kDepth = 16;

    void raw(const char* bytes, std::size_t n) {
        comma();
        text_.append(bytes, n);
    }
    // Before a value or a key: a comma unless it is the first of its
    // container, or the value of the key just written.
    void comma() {
        if (after_key_) {
            after_key_ = false;
            return;
        }
        if (depth_ > 0 && depth_ <= kDepth) {
            if (!first_[depth_ - 1]) text_.append(",", 1);
            first_[depth_ - 1] = false;
        }
    }
    void open(char bracket) {
        comma();
        text_.append(&bracket, 1);
        if (depth_ < kDepth) first_[depth_] = true;
        ++depth_;
    }
    void close(char bracket) {
        text_.append(&bracket, 1);
        --depth_;
    }

    GrowingText text_;
    bool first_[kDepth] = {};
    int depth_ = 0;
    bool after_key_ = false;
};

}  // namespace oldfmt
