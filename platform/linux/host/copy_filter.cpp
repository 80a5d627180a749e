// A small VT parser that passes the stream through, rewriting the few
// sequences libvterm reads otherwise than the real terminal.
#include "platform/linux/host/copy_filter.h"

#include <algorithm>
#include <cstdlib>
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
// empty, none that the extras follow.
bool SgrAsItIs(std::string_view parameters) {
    size_t start = 0;
    while (start < parameters.size()) {
        size_t end = start;
        while (end < parameters.size() && parameters[end] >= '0' && parameters[end] <= '9') ++end;
        if (end == start) return false;
        if (end < parameters.size() && parameters[end] != ';') return false;
        // What the extras follow is rewritten; 10-19 are the slots' numbers.
        if (end - start <= 2) {
            const int n = end - start == 1 ? parameters[start] - '0'
                                           : (parameters[start] - '0') * 10 + (parameters[start + 1] - '0');
            switch (n) {
            case 2: case 4: case 8: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17:
            case 18: case 19: case 21: case 22: case 24: case 28: case 53: case 55: case 58: case 59:
                return false;
            default:
                break;
            }
        }
        start = end + 1;
        if (end + 1 == parameters.size()) return false;   // an empty last group
    }
    return true;
}

std::string Number(std::string_view n) { return n.empty() ? "0" : std::string(n); }

}  // namespace

CopyFilter::CopyFilter(bool eightBit, bool multiplexer) : eightBit_(eightBit), multiplexer_(multiplexer) {}

void CopyFilter::Feed(std::string_view bytes, const Emit& emit, CopyView& view) {
    emit_ = &emit;
    view_ = &view;
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (state_ == ground && utf8_.empty()) {
            // ASCII text and controls pass as they are, in bulk.
            const size_t start = i;
            while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80 && bytes[i] != ESC) ++i;
            if (i != start) {
                EndMarks();
                marksInCell_ = 0;
                cellMarks_.clear();
                const char last = bytes[i - 1];
                if (last >= 0x20 && last < 0x7F) {
                    cellText_.assign(1, last);
                    cellWide_ = false;
                } else {
                    cellText_.clear();
                }
                out_.append(bytes.data() + start, i - start);
            }
            if (i == bytes.size()) break;
            // Whole UTF-8 characters, each at once, as Ground takes them
            // byte by byte.
            bool characters = false;
            while (!eightBit_ && i < bytes.size()) {
                const unsigned char lead = static_cast<unsigned char>(bytes[i]);
                if (lead < 0xC2 || lead > 0xF4) break;
                const size_t length = lead < 0xE0 ? 2 : (lead < 0xF0 ? 3 : 4);
                if (i + length > bytes.size()) break;
                char32_t cp = lead & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
                bool whole = true;
                for (size_t k = 1; k < length; ++k) {
                    const unsigned char next = static_cast<unsigned char>(bytes[i + k]);
                    whole = whole && (next & 0xC0) == 0x80;
                    cp = (cp << 6) | (next & 0x3F);
                }
                if (!whole) break;
                Character(std::string(bytes.substr(i, length)), cp);
                i += length;
                characters = true;
            }
            if (i == bytes.size()) break;
            if (characters) {
                --i;   // back to the text after them
                continue;
            }
            // A whole CSI sequence of parameters and a final byte at once.
            if (bytes[i] == ESC && i + 2 < bytes.size() && bytes[i + 1] == '[') {
                size_t end = i + 2;
                while (end < bytes.size() && end - i < longestSequence && bytes[end] >= 0x30 && bytes[end] <= 0x3F) ++end;
                if (end < bytes.size() && bytes[end] >= 0x40 && bytes[end] <= 0x7E) {
                    EndMarks();
                    marksInCell_ = 0;
                    cellText_.clear();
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
                // A Latin-1 character (no combining marks among them).
                marksInCell_ = 0;
                out_ += static_cast<char>(0xC0 | (byte >> 6));
                out_ += static_cast<char>(0x80 | (byte & 0x3F));
            } else {
                Step(byte);
            }
            continue;
        }
        Step(byte);
    }
    // Marks held back go in now: the stream may stop here for a while.
    EndMarks();
    FlushOut();
    emit_ = nullptr;
    view_ = nullptr;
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
            if (!utf8_.empty() && !multiplexer_) out_ += utf8_;   // cut short: U+FFFD in xterm
            utf8_.clear();
            EndMarks();
            marksInCell_ = 0;   // marks after a sequence are not counted
            cellText_.clear();
            sequence_.assign(1, c);
            state_ = escape;
        } else {
            Ground(byte);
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

namespace {

bool IsWideCharacter(char32_t c) {
    return (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
           (c >= 0x20000 && c <= 0x3FFFD);
}

}  // namespace

bool IsCombiningMark(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}

// Text. tmux keeps only whole UTF-8 characters: a byte that starts none,
// and a character cut short, are dropped (xterm and libvterm show U+FFFD).
void CopyFilter::Ground(unsigned char byte) {
    if (eightBit_) {
        marksInCell_ = 0;
        out_ += static_cast<char>(byte);
        return;
    }
    if (!utf8_.empty()) {
        if ((byte & 0xC0) == 0x80) {
            utf8_ += static_cast<char>(byte);
            if (utf8_.size() == utf8Length_) {
                const auto b = [this](size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(utf8_[i])); };
                char32_t cp = 0;
                if (utf8Length_ == 2) cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
                if (utf8Length_ == 3) cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
                if (utf8Length_ == 4) {
                    cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
                }
                const std::string character = utf8_;
                utf8_.clear();
                Character(character, cp);
            }
            return;
        }
        // Cut short: tmux drops it; xterm shows U+FFFD, as libvterm does.
        if (!multiplexer_) out_ += utf8_;
        utf8_.clear();
    }
    if (byte >= 0x20 && byte < 0x7F) {
        Character(std::string(1, static_cast<char>(byte)), byte);
    } else if (byte < 0x80) {
        EndMarks();
        marksInCell_ = 0;
        cellText_.clear();
        out_ += static_cast<char>(byte);
    } else if (byte >= 0xC2 && byte <= 0xF4) {
        utf8_.assign(1, static_cast<char>(byte));
        utf8Length_ = byte < 0xE0 ? 2 : (byte < 0xF0 ? 3 : 4);
    } else if (!multiplexer_) {
        EndMarks();
        marksInCell_ = 0;
        out_ += static_cast<char>(byte);
    }
}

void CopyFilter::Character(const std::string& bytes, char32_t character) {
    if (IsCombiningMark(character)) {
        if (++marksInCell_ > marksLibvtermKeeps && !cellText_.empty()) {
            heldMarks_ += bytes;
            return;
        }
        if (!cellText_.empty()) cellText_ += bytes;
        out_ += bytes;
        return;
    }
    EndMarks();
    marksInCell_ = 0;
    cellMarks_.clear();
    cellText_ = bytes;
    cellWide_ = IsWideCharacter(character);
    out_ += bytes;
}

// The marks beyond libvterm's five go to the cell's extras: the cell is
// written again (the cursor stepped back onto it) under a slot of its own
// that holds them, then the pen's slot comes back.
void CopyFilter::EndMarks() {
    if (heldMarks_.empty()) return;
    FlushOut();
    const int penSlot = view_->PenSlot();
    cellMarks_ += heldMarks_;
    heldMarks_.clear();
    CellExtras extras = Extras(penSlot);
    extras.marks = cellMarks_;
    const int slot = SlotFor(extras);
    // Waiting to wrap, the cursor is on the cell (on the left half of a
    // wide one); else just after it.
    const std::string back = view_->PendingWrap() ? "\b\x1b[C" : (cellWide_ ? "\b\b" : "\b");
    out_ += back + "\x1b[" + std::to_string(10 + slot) + "m" + cellText_ + "\x1b[" + std::to_string(10 + penSlot) + "m";
}

const CellExtras& CopyFilter::Extras(int slot) const {
    return slots_[slot >= 0 && slot < slotCount ? static_cast<size_t>(slot) : 0];
}

int CopyFilter::SlotFor(const CellExtras& extras) {
    if (extras.None()) return 0;
    for (int i = 1; i < slotCount; ++i) {
        if (slots_[i] == extras) {
            return i;
        }
    }
    const auto freeSlot = [this] {
        for (int i = 1; i < slotCount; ++i) {
            if (slots_[i].None()) return i;
        }
        return 0;
    };
    int slot = freeSlot();
    if (slot == 0) {
        // Slots no cell uses any more are free again.
        FlushOut();
        const uint16_t inUse = static_cast<uint16_t>(view_->SlotsInUse() | otherScreenSlots_);
        for (int i = 1; i < slotCount; ++i) {
            if (!(inUse & (1u << i))) slots_[i] = CellExtras{};
        }
        slot = freeSlot();
    }
    // Every slot shows on the screens: these extras go without (rather than
    // other cells' extras changing).
    if (slot == 0) return 0;
    slots_[slot] = extras;
    return slot;
}

std::string CellExtras::Sgr() const {
    std::string out;
    if (dim) out += ";2";
    if (concealed) out += ";8";
    if (overline) out += ";53";
    if (underlineStyle != 0) out += ";4:" + std::to_string(underlineStyle);
    if (!underlineColour.empty()) out += ";" + underlineColour;
    if (font != 0) out += ";1" + std::to_string(font);
    return out;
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
        bool columnMode = false;
        bool otherScreen = false;
        for (std::string_view p : Split(body, ';')) {
            columnMode = columnMode || p == "3";
            otherScreen = otherScreen || p == "47" || p == "1047" || p == "1049";
        }
        if (otherScreen) {
            // The cells of the screen left keep their slots.
            FlushOut();
            otherScreenSlots_ = view_->SlotsInUse();
        }
        out_ += sequence_;
        // DECCOLM: tmux clears the screen and homes the cursor; xterm, not
        // allowed to change the width, does nothing, like libvterm.
        if (columnMode && multiplexer_) out_ += "\x1b[H\x1b[2J";
        return;
    }
    const bool eraseRight = final == 'K' && (body.empty() || body == "0");
    if (!intermediates && prefix == 0 && (eraseRight || final == 'X' || final == 'P')) {
        FlushOut();
        if (view_->PendingWrap()) {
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
    const std::vector<std::string_view> groups = Split(parameters, ';');
    // Whether the extras change from the pen's (else from none, after a reset).
    bool fromPen = false;
    for (size_t i = 0; i < groups.size() && !fromPen; ++i) {
        const std::string_view group = groups[i];
        const std::string_view main = group.substr(0, group.find(':'));
        if (main.empty() || main == "0") break;
        if (group.find(':') == std::string_view::npos && (main == "38" || main == "48" || main == "58")) {
            if (i + 1 < groups.size() && groups[i + 1] == "5") i += 2;
            else if (i + 1 < groups.size() && groups[i + 1] == "2") i += 4;
            if (main != "58") continue;
        }
        fromPen = main == "2" || main == "22" || main == "8" || main == "28" || main == "53" || main == "55" ||
                  main == "4" || main == "24" || main == "21" || main == "58" || main == "59" ||
                  (main.size() == 2 && main[0] == '1');
    }
    CellExtras extras;
    if (fromPen) {
        FlushOut();
        extras = Extras(view_->PenSlot());
    }
    extras.marks.clear();
    bool touched = false;
    std::vector<std::string> kept;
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
                const bool known = sub[1].size() == 1 && sub[1][0] >= '0' && sub[1][0] <= '3';
                kept.push_back(known ? "4:" + std::string(sub[1]) : "4");
                extras.underlineStyle = known ? 0 : static_cast<uint8_t>(sub[1] == "4" ? 4 : (sub[1] == "5" ? 5 : 0));
                touched = true;
            } else if (main == "58") {
                extras.underlineColour = std::string(groups[i]);
                touched = true;
            } else if (!colour) {
                kept.push_back(std::string(main));
            }
            continue;
        }
        if (colour || main == "58") {
            // The semicolon form: the colour's own parameters follow.
            size_t count = 0;
            if (i + 1 < groups.size() && groups[i + 1] == "5") count = 2;
            if (i + 1 < groups.size() && groups[i + 1] == "2") count = 4;
            count = std::min(count, groups.size() - 1 - i);
            if (main != "58") {
                kept.push_back(std::string(main));
                for (size_t k = 1; k <= count; ++k) kept.push_back(Number(groups[i + k]));
            } else {
                extras.underlineColour = "58";
                for (size_t k = 1; k <= count; ++k) extras.underlineColour += ";" + Number(groups[i + k]);
                touched = true;
            }
            i += count;
            continue;
        }
        const int n = main.empty() ? 0 : std::atoi(std::string(main).c_str());
        switch (n) {
        case 0: extras = CellExtras{}; break;
        case 2: extras.dim = true; touched = true; break;
        case 22: extras.dim = false; touched = true; break;
        case 8: extras.concealed = true; touched = true; break;
        case 28: extras.concealed = false; touched = true; break;
        case 53: extras.overline = true; touched = true; break;
        case 55: extras.overline = false; touched = true; break;
        case 4: case 21: case 24: extras.underlineStyle = 0; touched = true; break;
        case 59: extras.underlineColour.clear(); touched = true; continue;
        default: break;
        }
        // Fonts go with the extras: libvterm's font names the slot.
        if (n >= 10 && n <= 19) {
            extras.font = static_cast<uint8_t>(n - 10);
            touched = true;
            continue;
        }
        if (n == 2 || n == 8 || n == 28 || n == 53 || n == 55) continue;   // libvterm keeps none of them
        kept.push_back(std::string(main));
    }
    if (touched) kept.push_back(std::to_string(10 + SlotFor(extras)));
    if (kept.empty()) return false;
    rewritten.clear();
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0) rewritten += ';';
        rewritten += kept[i];
    }
    return true;
}
