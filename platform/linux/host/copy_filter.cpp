// A small VT parser that passes the stream through, rewriting the few
// sequences libvterm reads otherwise than the real terminal.
#include "platform/linux/host/copy_filter.h"

#include <vector>

namespace {

constexpr unsigned char ESC = 0x1B;
constexpr size_t longestSequence = 512;

bool IsAbort(unsigned char byte) { return byte == 0x18 || byte == 0x1A; }

std::vector<std::string_view> Split(std::string_view s, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = s.find(separator, start);
        parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return parts;
        start = at + 1;
    }
}

// Parameters RewriteSgr gives back unchanged: numbers and ';' only, none
// empty, no 58 or 59.
bool SgrAsItIs(std::string_view parameters) {
    size_t start = 0;
    while (start < parameters.size()) {
        size_t end = start;
        while (end < parameters.size() && parameters[end] >= '0' && parameters[end] <= '9') ++end;
        if (end == start) return false;
        if (end < parameters.size() && parameters[end] != ';') return false;
        const std::string_view group = parameters.substr(start, end - start);
        if (group == "58" || group == "59") return false;
        start = end + 1;
        if (end + 1 == parameters.size()) return false;   // an empty last group
    }
    return true;
}

std::string Number(std::string_view n) { return n.empty() ? "0" : std::string(n); }

}  // namespace

CopyFilter::CopyFilter(bool eightBit, bool multiplexer) : eightBit_(eightBit), multiplexer_(multiplexer) {}

void CopyFilter::Feed(std::string_view bytes, const Emit& emit, const PendingWrap& pendingWrap) {
    emit_ = &emit;
    pendingWrap_ = &pendingWrap;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (state_ == ground) {
            // Text and controls pass as they are, in bulk.
            const size_t start = i;
            while (i < bytes.size() && bytes[i] != ESC && !(eightBit_ && static_cast<unsigned char>(bytes[i]) >= 0x80)) {
                ++i;
            }
            out_.append(bytes.data() + start, i - start);
            if (i == bytes.size()) break;
            // A whole CSI sequence of parameters and a final byte at once.
            if (bytes[i] == ESC && i + 2 < bytes.size() && bytes[i + 1] == '[') {
                size_t end = i + 2;
                while (end < bytes.size() && end - i < longestSequence && bytes[end] >= 0x30 && bytes[end] <= 0x3F) ++end;
                if (end < bytes.size() && bytes[end] >= 0x40 && bytes[end] <= 0x7E) {
                    sequence_.assign(bytes.data() + i, end + 1 - i);
                    DispatchCsi();
                    i = end;
                    continue;
                }
            }
        }
        const unsigned char byte = static_cast<unsigned char>(bytes[i]);
        if (eightBit_ && byte >= 0x80) {
            if (byte < 0xA0) {
                // A C1 control is ESC and the byte 0x40 below it.
                Step(ESC);
                Step(static_cast<unsigned char>(byte - 0x40));
            } else if (state_ == ground || state_ == text) {
                // A Latin-1 character.
                out_ += static_cast<char>(0xC0 | (byte >> 6));
                out_ += static_cast<char>(0x80 | (byte & 0x3F));
            } else {
                Step(byte);
            }
            continue;
        }
        Step(byte);
    }
    FlushOut();
    emit_ = nullptr;
    pendingWrap_ = nullptr;
}

void CopyFilter::FlushOut() {
    if (out_.empty()) return;
    (*emit_)(out_);
    out_.clear();
}

void CopyFilter::Step(unsigned char byte) {
    const char c = static_cast<char>(byte);
    switch (state_) {
    case ground:
        if (byte == ESC) {
            sequence_.assign(1, c);
            state_ = escape;
        } else {
            out_ += c;
        }
        return;
    case escape:
    case designate:
        if (byte == ESC) {
            out_ += sequence_;
            sequence_.assign(1, c);
            state_ = escape;
        } else if (IsAbort(byte)) {
            out_ += sequence_;
            out_ += c;
            state_ = ground;
        } else if (byte < 0x20) {
            out_ += c;   // a control in the middle of a sequence acts at once
        } else if (state_ == escape && byte == '[') {
            sequence_ += c;
            state_ = csi;
        } else if (state_ == escape && (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_')) {
            out_ += sequence_;
            out_ += c;
            state_ = text;
        } else if (state_ == escape && sequence_.size() == 1 && (byte == '(' || byte == ')' || byte == '*' || byte == '+')) {
            sequence_ += c;
            state_ = designate;
        } else if (byte < 0x30) {
            sequence_ += c;   // an intermediate byte
        } else {
            // National sets are not shown by xterm (in UTF-8) or tmux: ASCII.
            const bool national = state_ == designate && sequence_.size() == 2 && byte != '0' && byte != 'B';
            out_ += sequence_;
            out_ += national ? 'B' : c;
            state_ = ground;
        }
        return;
    case csi:
        if (byte == ESC) {
            out_ += sequence_;
            sequence_.assign(1, c);
            state_ = escape;
        } else if (IsAbort(byte)) {
            out_ += sequence_;
            out_ += c;
            state_ = ground;
        } else if (byte < 0x20) {
            out_ += c;
        } else if (byte >= 0x40 && byte <= 0x7E) {
            sequence_ += c;
            DispatchCsi();
            state_ = ground;
        } else {
            sequence_ += c;
            if (sequence_.size() > longestSequence) {
                out_ += sequence_;
                state_ = csiOverlong;
            }
        }
        return;
    case csiOverlong:
        out_ += c;
        if (byte >= 0x40 && byte <= 0x7E) state_ = ground;
        if (byte == ESC) {
            out_.pop_back();
            sequence_.assign(1, c);
            state_ = escape;
        } else if (IsAbort(byte)) {
            state_ = ground;
        }
        return;
    case text:
        if (byte == ESC) {
            state_ = textEscape;
            return;
        }
        out_ += c;
        if (byte == 0x07 || IsAbort(byte)) state_ = ground;
        return;
    case textEscape:
        if (byte == '\\') {
            out_ += "\x1b\\";
            state_ = ground;
            return;
        }
        // Any other escape ends the string and starts afresh.
        out_ += '\x1b';
        out_ += '\\';
        sequence_.assign(1, static_cast<char>(ESC));
        state_ = escape;
        Step(byte);
        return;
    }
}

void CopyFilter::DispatchCsi() {
    // sequence_ is ESC [ parameters... intermediates... final.
    const char final = sequence_.back();
    std::string_view body(sequence_);
    body = body.substr(2, body.size() - 3);
    char prefix = 0;
    if (!body.empty() && body[0] >= 0x3C && body[0] <= 0x3F) {
        prefix = body[0];
        body.remove_prefix(1);
    }
    bool intermediates = false;
    for (char b : body) {
        if (b >= 0x20 && b < 0x30) intermediates = true;
    }
    if (!intermediates && prefix == 0 && final == 'm') {
        if (SgrAsItIs(body)) {
            out_ += sequence_;
            return;
        }
        std::string rewritten;
        if (RewriteSgr(body, rewritten)) out_ += "\x1b[" + rewritten + "m";
        return;
    }
    if (!intermediates && prefix == '?' && (final == 'h' || final == 'l')) {
        out_ += sequence_;
        bool columnMode = false;
        for (std::string_view p : Split(body, ';')) columnMode = columnMode || p == "3";
        // DECCOLM: tmux clears the screen and homes the cursor; xterm, not
        // allowed to change the width, does nothing, like libvterm.
        if (columnMode && multiplexer_) out_ += "\x1b[H\x1b[2J";
        return;
    }
    const bool eraseRight = final == 'K' && (body.empty() || body == "0");
    if (!intermediates && prefix == 0 && (eraseRight || final == 'X' || final == 'P')) {
        FlushOut();
        if ((*pendingWrap_)()) {
            if (multiplexer_) return;   // tmux: the cursor is beyond the last cell
            // xterm erases the cell and stops waiting to wrap; libvterm
            // would go on waiting: a step back and forth ends it.
            out_ += sequence_;
            out_ += "\b\x1b[C";
            return;
        }
    }
    out_ += sequence_;
}

bool CopyFilter::RewriteSgr(std::string_view parameters, std::string& rewritten) {
    if (parameters.empty()) {
        rewritten.clear();
        return true;
    }
    std::vector<std::string> kept;
    const std::vector<std::string_view> groups = Split(parameters, ';');
    for (size_t i = 0; i < groups.size(); ++i) {
        const std::vector<std::string_view> sub = Split(groups[i], ':');
        const std::string_view main = sub[0];
        const bool colour = main == "38" || main == "48";
        if (sub.size() > 1) {
            // The colon form: everything of one attribute in one group.
            if (colour && sub[1] == "5" && sub.size() >= 3) {
                kept.insert(kept.end(), {std::string(main), "5", Number(sub[2])});
            } else if (colour && sub[1] == "2" && sub.size() >= 5) {
                // 38:2:R:G:B, or 38:2:colour-space:R:G:B.
                const size_t first = sub.size() >= 6 ? 3 : 2;
                kept.insert(kept.end(), {std::string(main), "2", Number(sub[first]), Number(sub[first + 1]),
                                         Number(sub[first + 2])});
            } else if (main == "4") {
                // libvterm knows no underline style beyond curly.
                kept.push_back(sub[1].size() == 1 && sub[1][0] >= '0' && sub[1][0] <= '3' ? "4:" + std::string(sub[1])
                                                                                          : "4");
            } else if (main != "58" && !colour) {
                kept.push_back(std::string(main));
            }
            continue;
        }
        if (colour || main == "58") {
            // The semicolon form: the colour's own parameters follow.
            size_t count = 0;
            if (i + 1 < groups.size() && groups[i + 1] == "5") count = 2;
            if (i + 1 < groups.size() && groups[i + 1] == "2") count = 4;
            if (main != "58") {
                kept.push_back(std::string(main));
                for (size_t k = 1; k <= count && i + k < groups.size(); ++k) kept.push_back(Number(groups[i + k]));
            }
            i += count;
            continue;
        }
        if (main == "59") continue;
        kept.push_back(std::string(main));
    }
    if (kept.empty()) return false;
    rewritten.clear();
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) rewritten += ';';
        rewritten += kept[i];
    }
    return true;
}
