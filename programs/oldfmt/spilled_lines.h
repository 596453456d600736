// Lines held back until an output archive is durable, on disk rather than
// in memory.
#pragma once

#include <cstdio>
#include <new>
#include <string>

#include "programs/oldfmt/convert.h"

namespace oldfmt::cli {

// The lines of the entries of an output archive, kept on disk (an unnamed
// temporary) until the archive is durable, so that memory does not grow with
// the number of entries: each as its text's length, outcome, exit status, text, and the
// entry's path when it has no text (its out-of-memory line is made from it).
class SpilledLines {
public:
    SpilledLines() : file_(std::tmpfile()) {}
    ~SpilledLines() {
        if (file_) std::fclose(file_);
    }
    SpilledLines(const SpilledLines&) = delete;
    SpilledLines& operator=(const SpilledLines&) = delete;

    // False once any write has failed: the lines are then made again.
    bool ok() const { return file_ && ok_; }
    void add(const std::string& input, const Line& line) noexcept {
        if (!ok()) return;
        const std::string& text = line.text.empty() ? input : line.text;
        const Head head{line.text.size(), text.size(), static_cast<int>(line.outcome), line.exit_status};
        ok_ = std::fwrite(&head, sizeof head, 1, file_) == 1 &&
              (text.empty() || std::fwrite(text.data(), 1, text.size(), file_) == text.size());
    }
    // Gives each line, in order, to the reporter; returns how many, fewer
    // than `count` when the rest cannot be read back.
    std::size_t play(Reporter& reporter, std::size_t count) noexcept {
        if (!ok() || std::fflush(file_) != 0 || std::fseek(file_, 0, SEEK_SET) != 0) return 0;
        std::string text;
        for (std::size_t i = 0; i < count; ++i) {
            Head head;
            if (std::fread(&head, sizeof head, 1, file_) != 1) return i;
            try {
                text.resize(head.bytes);
            } catch (const std::bad_alloc&) {
                return i;
            }
            if (head.bytes != 0 && std::fread(text.data(), 1, head.bytes, file_) != head.bytes) return i;
            Line line;
            line.outcome = static_cast<oldfmt_outcome>(head.outcome);
            line.exit_status = head.exit_status;
            if (head.text != 0) {
                line.text.swap(text);
                reporter.post_next(std::string(), std::move(line));
                text.clear();
            } else {
                reporter.post_next(text, std::move(line));
            }
        }
        return count;
    }

private:
    struct Head {
        std::size_t text;   // the line's length (0: none, the path follows)
        std::size_t bytes;  // what follows
        int outcome;
        int exit_status;
    };
    std::FILE* file_;
    bool ok_ = true;
};

}  // namespace oldfmt::cli
