// A plain model of the text-mode reading and of the trimming, one byte at a
// time, for the fuzz targets to check the buffered code against. It shares
// no code with dos/ or run/.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace model {

// Reads `content` line by line as text mode does.
class TextReader {
  public:
    explicit TextReader(std::string_view content) : content_(content) {}

    // The next line of at most n - 1 bytes, its line feed kept; none at the
    // end of the file when nothing was read.
    std::optional<std::string> next_line(int n) {
        std::string out;
        const size_t limit = static_cast<size_t>(n - 1);
        while (out.size() < limit && !ended_ && position_ < content_.size()) {
            const char c = content_[position_++];
            if (after_return_) {
                // The byte after a dropped carriage return is kept untested.
                after_return_ = false;
                out += c;
                if (c == '\n')
                    break;
                continue;
            }
            if (c == '\r') {
                after_return_ = true;
                continue;
            }
            if (c == '\x1a') {
                if (out.empty())
                    ended_ = true; // the end of the file, as a line's first byte
                break;             // else the end of the line
            }
            out += c;
            if (c == '\n')
                break;
        }
        if (out.empty())
            return std::nullopt;
        return out;
    }

    // Bytes of the content not yet taken.
    std::string_view rest() const {
        return ended_ ? std::string_view() : content_.substr(position_);
    }
    bool after_return() const { return after_return_; }
    bool at_end() const { return ended_ || position_ == content_.size(); }

    // Marks `count` bytes of rest() as taken, as a caller of the plain-line
    // path does.
    void skip(size_t count) { position_ += count; }

  private:
    std::string_view content_;
    size_t position_ = 0;
    bool after_return_ = false;
    bool ended_ = false;
};

inline bool is_blank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A line as the file search sees it: up to its first zero byte, without the
// blanks at both ends.
inline std::string trimmed(const std::string& line) {
    std::string_view text(line.c_str()); // ends at the first zero byte
    while (!text.empty() && is_blank(text.back()))
        text.remove_suffix(1);
    while (!text.empty() && is_blank(text.front()))
        text.remove_prefix(1);
    return std::string(text);
}

} // namespace model
