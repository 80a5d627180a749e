// A small parser over the held bytes that follows the cursor where it is
// known (after an absolute move, along text that does not wrap) and which
// rows have been written over since the cut's move. Whatever could move
// cells (line feeds, scrolling, inserting and deleting, text that may wrap)
// starts the count of rows again; the move stays.
#include "platform/linux/host/frame_condenser.h"

#include <algorithm>
#include <string_view>

#include "platform/linux/host/pen_fold.h"
#include "platform/linux/host/text_scan.h"

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr size_t mostHeld = 192 * 1024;
constexpr size_t compactAt = 16 * 1024;
constexpr size_t longestSequence = 64;
// The pen's SGR sequences are folded once they are this long, and given up
// (everything held goes on) when folding leaves them longer than the other.
constexpr size_t foldAt = 1024;
constexpr size_t longestPen = 4096;
constexpr int maxParameters = 4;

bool Printable(uint8_t byte) { return byte >= 0x20 && byte < 0x7F; }

// ESC [ m, ESC [ 0 m, ESC [ ; ... and ESC [ 0 ; ... start from the default pen.
bool ResetsPen(std::string_view sgr) {
    const size_t first = 2;
    const size_t final = sgr.size() - 1;
    return first == final || sgr[first] == ';' || (sgr[first] == '0' && (first + 1 == final || sgr[first + 1] == ';'));
}

}  // namespace

void FrameCondenser::Feed(const char* data, size_t size, int rows, int columns) {
    if (Holding() && (rows != rows_ || columns != columns_)) Flush();
    if (!Holding()) {
        Forget();
        rows_ = rows;
        columns_ = columns;
        covered_.assign(static_cast<size_t>(rows), 0);
    }
    size_t i = held_.size();
    held_.append(data, size);
    while (i < held_.size()) {
        const uint8_t byte = static_cast<uint8_t>(held_[i]);
        const size_t before = held_.size();
        if (state_ == 0) {
            if (Printable(byte)) {
                const size_t end = PrintableAsciiEnd(held_.data(), i + 1, held_.size());
                Text(end - i);
                i = end - (before - held_.size());
                continue;
            }
            if (byte == ESC) {
                state_ = 1;
                sequenceStart_ = i;
            } else if (byte >= 0x80) {
                if (acceptSgr_ != nullptr) {
                    Unsafe();
                    return;
                }
                // A character beyond ASCII: its width (and so any wrap) is
                // not followed here.
                if ((byte & 0xC0) != 0x80) {
                    ResetCoverage();
                    row_ = -1;
                }
            } else if (byte == '\r') {
                if (row_ >= 0) {
                    column_ = 0;
                    fromRowStart_ = true;
                }
            } else if (byte == '\n' || byte == 0x0B || byte == 0x0C) {
                ResetCoverage();
                row_ = -1;
            } else if (byte == '\b' || byte == '\t') {
                row_ = -1;
            } else if (byte != 0x07 && byte != 0) {
                Unsafe();
                return;
            }
            ++i;
            continue;
        }
        if (state_ == 1) {
            if (byte != '[') {
                Unsafe();
                return;
            }
            state_ = 2;
            ++i;
            continue;
        }
        if (byte >= 0x40 && byte <= 0x7E) {
            state_ = 0;
            Dispatch(sequenceStart_, i);
            if (!Holding()) return;   // given to the emulator
            i = i + 1 - (before - held_.size());
            continue;
        }
        if (byte < 0x20 || i - sequenceStart_ > longestSequence) {
            Unsafe();
            return;
        }
        ++i;
    }
    if (held_.size() - start_ > mostHeld) Flush();
}

void FrameCondenser::Flush() {
    if (Holding()) sink_(user_, held_.data() + start_, held_.size() - start_);
    Forget();
}

int FrameCondenser::PendingWrap() const {
    if (!Holding() || state_ != 0 || row_ < 0) return -1;
    return column_ == columns_ ? 1 : 0;
}

void FrameCondenser::Unsafe() { Flush(); }

void FrameCondenser::Forget() {
    held_.clear();
    start_ = 0;
    state_ = 0;
    candidate_ = none;
    pen_.clear();
    margins_.clear();
    cursorMode_.clear();
    ResetCoverage();
    row_ = -1;
    fromRowStart_ = false;
}

void FrameCondenser::Text(size_t count) {
    if (row_ < 0) {
        ResetCoverage();   // it may wrap and scroll
        return;
    }
    if (static_cast<size_t>(column_) + count > static_cast<size_t>(columns_)) {
        ResetCoverage();
        row_ = -1;
        return;
    }
    column_ += static_cast<int>(count);
    if (fromRowStart_ && column_ == columns_) Cover(row_);
}

void FrameCondenser::Dispatch(size_t start, size_t end) {
    // held_[start] is ESC, then '[', parameters and at `end` the final byte.
    const std::string_view sequence = std::string_view(held_).substr(start, end + 1 - start);
    const char final = sequence.back();
    size_t p = 2;
    char prefix = 0;
    if (sequence[p] >= 0x3C && sequence[p] <= 0x3F) prefix = sequence[p++];
    int parameters[maxParameters] = {};
    int count = 0;
    bool colon = false;
    for (; p + 1 < sequence.size(); ++p) {
        const char c = sequence[p];
        if (c >= '0' && c <= '9') {
            if (count == 0) count = 1;
            if (count <= maxParameters) {
                int& n = parameters[count - 1];
                n = std::min(n * 10 + (c - '0'), 9999);
            }
        } else if (c == ';' || c == ':') {
            colon = colon || c == ':';
            if (count == 0) count = 1;
            ++count;
        } else {
            Unsafe();   // intermediates, or a prefix not first
            return;
        }
    }
    if (prefix == '?') {
        if ((final == 'h' || final == 'l') && count == 1 && parameters[0] == 25) {
            cursorMode_ = sequence;
        } else {
            Unsafe();
        }
        return;
    }
    if (prefix != 0 || (colon && final != 'm')) {
        Unsafe();
        return;
    }
    switch (final) {
    case 'm':
        if (acceptSgr_ != nullptr && !acceptSgr_(sequence.data() + 2, sequence.data() + sequence.size() - 1)) {
            Unsafe();
            return;
        }
        if (ResetsPen(sequence)) pen_.clear();
        pen_ += sequence;
        if (pen_.size() > foldAt) {
            // Long runs of SGR sequences without a reset are folded.
            pen_ = FoldedPen(pen_);
            if (pen_.size() > longestPen) Unsafe();
        }
        return;
    case 'H':
    case 'f': {
        const int row = std::clamp(parameters[0], 1, rows_);
        const int column = std::clamp(count > 1 ? parameters[1] : 1, 1, columns_);
        row_ = row - 1;
        column_ = column - 1;
        fromRowStart_ = column_ == 0;
        if (candidate_ == none) {
            candidate_ = start;
            penAtCandidate_ = pen_;
            marginsAtCandidate_ = margins_;
            cursorModeAtCandidate_ = cursorMode_;
            ResetCoverage();
        }
        return;
    }
    case 'K':
        if (row_ >= 0 && ((parameters[0] == 0 && fromRowStart_) || parameters[0] == 2)) Cover(row_);
        if (column_ == columns_) row_ = -1;
        return;
    case 'J':
        // (ED 3 erases only the lines scrolled off.)
        if (parameters[0] == 2) {
            CoverAll();
        } else if (parameters[0] == 0 && row_ >= 0 && column_ == 0) {
            for (int r = row_; r < rows_ && candidate_ != none; ++r) Cover(r);
        }
        return;
    case 'X':
    case 'n':
    case 'c':
        return;
    case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G': case 'd':
    case '`': case 'a': case 'e': case 'I': case 'Z':
        row_ = -1;
        fromRowStart_ = false;
        return;
    case 'r': {
        // Margins that leave no region are ignored, as xterm ignores them.
        const int top = parameters[0] > 0 ? parameters[0] : 1;
        const int bottom = count > 1 && parameters[1] > 0 ? std::min(parameters[1], rows_) : rows_;
        if (top < bottom) margins_ = sequence;
        row_ = -1;
        fromRowStart_ = false;
        return;
    }
    case 'L': case 'M': case 'S': case 'T': case '@': case 'P':
        ResetCoverage();
        row_ = -1;
        fromRowStart_ = false;
        return;
    default:
        Unsafe();
        return;
    }
}

void FrameCondenser::Cover(int row) {
    if (candidate_ == none || row < 0 || row >= rows_ || covered_[static_cast<size_t>(row)]) return;
    covered_[static_cast<size_t>(row)] = 1;
    if (++coveredCount_ == rows_) Cut();
}

void FrameCondenser::CoverAll() {
    if (candidate_ == none) return;
    Cut();
}

void FrameCondenser::ResetCoverage() {
    if (coveredCount_ == 0) return;
    std::fill(covered_.begin(), covered_.end(), 0);
    coveredCount_ = 0;
}

void FrameCondenser::DropHeld() {
    if (!Holding()) return;
    const std::string replay = margins_ + cursorMode_ + pen_;
    Forget();
    if (!replay.empty()) sink_(user_, replay.data(), replay.size());
}

void FrameCondenser::Cut() {
    if (beforeCut_ != nullptr) beforeCut_(user_);
    const std::string replay = marginsAtCandidate_ + cursorModeAtCandidate_ + penAtCandidate_;
    if (!replay.empty()) sink_(user_, replay.data(), replay.size());
    // What came before the move is gone; the bytes are moved down only
    // now and then.
    start_ = candidate_;
    if (start_ >= compactAt && start_ * 2 >= held_.size()) {
        held_.erase(0, start_);
        start_ = 0;
    }
    candidate_ = none;
    ResetCoverage();
}
