// A small VT parser that passes the stream through, rewriting the few
// sequences libvterm reads otherwise than the real terminal.
#include "platform/linux/host/copy_filter.h"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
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
        // (A number with leading zeros is read by its value there.)
        if (end - start > 1 && parameters[start] == '0') return false;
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

// `parameters` with the leading zeros of each number left out, as libvterm
// and the terminal read them ("38;05;2" is an indexed colour).
std::string WithoutLeadingZeros(std::string_view parameters) {
    std::string out;
    out.reserve(parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i) {
        const bool startsNumber = i == 0 || parameters[i - 1] < '0' || parameters[i - 1] > '9';
        if (startsNumber) {
            while (parameters[i] == '0' && i + 1 < parameters.size() && parameters[i + 1] >= '0' &&
                   parameters[i + 1] <= '9') {
                ++i;
            }
        }
        out += parameters[i];
    }
    return out;
}

// The control sequence (or the start of one) `sequence` as xterm reads its
// parameters, in its shortest form: the separators after the thirtieth
// parameter left out, so that the digits after them go on in it, and each
// number by its value (at most 65535, xterm's largest). Any other byte
// stays as it is. A number at the end may go on in the bytes that follow.
std::string AsXtermReads(std::string_view sequence, size_t most) {
    std::string out;
    out.reserve(std::min<size_t>(sequence.size(), 256));
    size_t separators = 0;
    unsigned value = 0;
    bool number = false;
    const auto endNumber = [&] {
        if (!number) return;
        char digits[8];
        char* end = digits + sizeof digits;
        char* at = end;
        do {
            *--at = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        out.append(at, static_cast<size_t>(end - at));
        number = false;
    };
    for (size_t i = 0; i < sequence.size(); ++i) {
        const char c = sequence[i];
        if (i >= 2 && c >= '0' && c <= '9') {
            value = std::min(65535u, value * 10 + static_cast<unsigned>(c - '0'));
            number = true;
            continue;
        }
        if (i >= 2 && (c == ';' || c == ':')) {
            if (separators + 1 == most) continue;
            ++separators;
        }
        endNumber();
        out += c;
    }
    endNumber();
    return out;
}

// More separators (';' and ':') in `bytes` than xterm keeps parameters.
bool MoreThanXtermKeeps(std::string_view bytes, size_t most) {
    if (bytes.size() < most) return false;
    size_t separators = 0;
    for (const char c : bytes) separators += c == ';' || c == ':' ? 1 : 0;
    return separators >= most;
}

}  // namespace

CopyFilter::CopyFilter(bool eightBit, bool multiplexer) : eightBit_(eightBit), multiplexer_(multiplexer) {}

void CopyFilter::Feed(std::string_view bytes, const Emit& emit, CopyView& view) {
    emit_ = &emit;
    view_ = &view;
    input_ = bytes;
    size_t i = 0;
    while (i < bytes.size()) {
        if (state_ == ground && utf8_.empty()) {
            if (heldMarks_.empty()) {
                i = Text(bytes, i);
                if (i == bytes.size()) break;
            }
            // A whole CSI sequence of parameters and a final byte at once;
            // plain numbers (SGR, cursor moves) read as they are scanned.
            if (bytes[i] == ESC && i + 2 < bytes.size() && bytes[i + 1] == '[') {
                if (bytes[i + 2] >= '0' && bytes[i + 2] <= '9') {
                    unsigned groups[sgrMost];
                    size_t count = 0;
                    const char* stop = PlainNumbers(bytes.data() + i + 2, bytes.data() + bytes.size(), groups, count);
                    if (stop != nullptr && stop != bytes.data() + bytes.size() && *stop >= 0x40 && *stop <= 0x7E) {
                        EndMarks();
                        marksInCell_ = 0;
                        ClearCell();
                        const size_t end = static_cast<size_t>(stop - bytes.data());
                        if (*stop == 'm') {
                            PlainSgr(bytes.substr(i, end + 1 - i), groups, count);
                        } else {
                            DispatchCsi(bytes.substr(i, end + 1 - i));
                        }
                        i = end + 1;
                        continue;
                    }
                }
                size_t end = i + 2;
                while (end < bytes.size() && end - i < longestSequence && bytes[end] >= 0x30 && bytes[end] <= 0x3F) ++end;
                if (end < bytes.size() && bytes[end] >= 0x40 && bytes[end] <= 0x7E) {
                    EndMarks();
                    marksInCell_ = 0;
                    ClearCell();
                    DispatchLongCsi(bytes.substr(i, end + 1 - i));
                    i = end + 1;
                    continue;
                }
            }
        }
        // One byte at a time.
        Sync();
        const unsigned char byte = static_cast<unsigned char>(bytes[i++]);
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
    Cell();   // kept beyond these bytes
    input_ = {};
    emit_ = nullptr;
    view_ = nullptr;
}

void CopyFilter::FlushOut() {
    if (out_.empty()) {
        if (passed_.empty()) return;
        (*emit_)(passed_);
    } else {
        Sync();
        (*emit_)(out_);
        out_.clear();
    }
    passed_ = {};
}

void CopyFilter::Sync() {
    if (passed_.empty()) return;
    out_.append(passed_);
    passed_ = {};
}

void CopyFilter::Pass(std::string_view bytes) {
    if (!passed_.empty() && passed_.data() + passed_.size() == bytes.data()) {
        passed_ = std::string_view(passed_.data(), passed_.size() + bytes.size());
        return;
    }
    Sync();
    passed_ = bytes;
}

void CopyFilter::Put(std::string_view bytes) {
    // (std::less_equal orders any pointers.)
    const std::less_equal<const char*> atMost;
    if (atMost(input_.data(), bytes.data()) && atMost(bytes.data() + bytes.size(), input_.data() + input_.size())) {
        Pass(bytes);
    } else {
        Write(bytes);
    }
}

void CopyFilter::Write(std::string_view bytes) {
    Sync();
    out_.append(bytes);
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
            ClearCell();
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
        } else if (byte == 0x7F) {
            // DEL is ignored inside a sequence, as xterm ignores it.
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
            if (byte == '8' && sequence_.size() == 1) ProtectAsThePen();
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
        } else if (byte == 0x7F) {
            // (ignored, as in an escape sequence)
        } else if (byte >= 0x40 && byte <= 0x7E) {
            sequence_ += c;
            DispatchLongCsi(sequence_);
            state_ = ground;
        } else {
            sequence_ += c;
            if (sequence_.size() > longestSequence) {
                // Parameters read as xterm reads them take a few hundred
                // bytes at most; a sequence longer than that otherwise is
                // one the terminal and the guard ignore.
                sequence_ = AsXtermReads(sequence_, parametersMost);
                if (sequence_.size() > longestSequence / 2) {
                    out_ += sequence_;
                    state_ = csiOverlong;
                }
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
    return c >= 0x1100 && ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
           (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
           (c >= 0x20000 && c <= 0x3FFFD));
}

}  // namespace

namespace {

// The character of `length` bytes (2-4) at `p`, whole.
char32_t Decode(const unsigned char* p, size_t length) {
    char32_t c = p[0] & (length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07);
    for (size_t k = 1; k < length; ++k) c = (c << 6) | (p[k] & 0x3F);
    return c;
}

// Leading bytes of the combining marks IsCombiningMark knows: CC-CD (U+0300-
// U+036F), E1 (U+1AB0-U+1DFF), E2 (U+20D0-U+20FF), EF (U+FE20-U+FE2F).
bool MayCombine(unsigned char lead) {
    return lead == 0xCC || lead == 0xCD || lead == 0xE1 || lead == 0xE2 || lead == 0xEF;
}

// The first byte from `at` on that is an escape or no ASCII, eight at a
// time.
size_t AsciiEnd(const unsigned char* data, size_t at, size_t size) {
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    while (at + 8 <= size) {
        uint64_t word;
        std::memcpy(&word, data + at, 8);
        // The high bit of each byte that is no ASCII or that is ESC (and
        // maybe of bytes after one).
        const uint64_t escapes = word ^ (ones * ESC);
        const uint64_t stops = (word | ((escapes - ones) & ~escapes)) & highs;
        if (stops != 0) {
            if constexpr (std::endian::native == std::endian::little) {
                return at + static_cast<size_t>(std::countr_zero(stops) / 8);
            }
            break;
        }
        at += 8;
    }
    while (at < size && data[at] < 0x80 && data[at] != ESC) ++at;
    return at;
}

}  // namespace

// Text in one pass, passed on as it is: ASCII and whole UTF-8 characters,
// the cell they leave noted once at the end. Stops at an escape, at a byte
// that starts no whole character here, and before a mark beyond the ones
// libvterm keeps (Character holds those back).
size_t CopyFilter::Text(std::string_view bytes, size_t at) {
    const auto* const data = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    constexpr size_t none = std::string_view::npos;
    size_t cellStart = none;   // the last base character met, and the marks after it
    size_t cellEnd = 0;
    size_t i = at;
    while (i < size) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            if (lead == ESC) break;
            // ASCII text and controls: the last of them makes the cell.
            i = AsciiEnd(data, i + 1, size);
            const unsigned char last = data[i - 1];
            if (last >= 0x20 && last < 0x7F) {
                cellStart = i - 1;
                cellEnd = i;
            } else {
                cellStart = none;
                ClearCell();
            }
            marksInCell_ = 0;
            continue;
        }
        if (eightBit_ || lead < 0xC2 || lead > 0xF4) break;
        const size_t length = lead < 0xE0 ? 2 : (lead < 0xF0 ? 3 : 4);
        if (i + length > size) break;
        bool whole = (data[i + 1] & 0xC0) == 0x80;
        for (size_t k = 2; k < length; ++k) whole = whole && (data[i + k] & 0xC0) == 0x80;
        if (!whole) break;
        // Combining marks start with few leading bytes.
        if (MayCombine(lead) && IsCombiningMark(Decode(data + i, length))) {
            const bool inCell = cellStart != none || !CellEmpty();
            if (marksInCell_ >= marksLibvtermKeeps && inCell) break;
            ++marksInCell_;
            if (cellStart != none) {
                cellEnd = i + length;
            } else if (inCell) {
                Cell().append(bytes.data() + i, length);
            }
        } else {
            cellStart = i;
            cellEnd = i + length;
            marksInCell_ = 0;
        }
        i += length;
    }
    if (cellStart != none) {
        cellMarks_.clear();
        cellIn_ = bytes.data() + cellStart;
        cellInSize_ = cellEnd - cellStart;
        const unsigned char first = data[cellStart];
        cellWide_ = first >= 0xE1 && IsWideCharacter(Decode(data + cellStart, first < 0xF0 ? 3 : 4));
    }
    if (i != at) Pass(bytes.substr(at, i - at));
    return i;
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
                char character[4];
                const size_t length = utf8_.size();
                utf8_.copy(character, length);
                utf8_.clear();
                Character(std::string_view(character, length), cp);
            }
            return;
        }
        // Cut short: tmux drops it; xterm shows U+FFFD, as libvterm does.
        if (!multiplexer_) out_ += utf8_;
        utf8_.clear();
    }
    if (byte >= 0x20 && byte < 0x7F) {
        const char ascii = static_cast<char>(byte);
        Character(std::string_view(&ascii, 1), byte);
    } else if (byte < 0x80) {
        EndMarks();
        marksInCell_ = 0;
        ClearCell();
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

void CopyFilter::Character(std::string_view bytes, char32_t character) {
    if (IsCombiningMark(character)) {
        if (++marksInCell_ > marksLibvtermKeeps && !CellEmpty()) {
            heldMarks_ += bytes;
            return;
        }
        if (!CellEmpty()) Cell() += bytes;
        out_ += bytes;
        return;
    }
    EndMarks();
    marksInCell_ = 0;
    cellMarks_.clear();
    cellIn_ = nullptr;
    cellText_ = bytes;
    cellWide_ = IsWideCharacter(character);
    out_ += bytes;
}

// The marks beyond libvterm's five go to the cell's extras: the cell is
// written again (the cursor stepped back onto it) under a slot of its own
// that holds them, then the pen's slot comes back.
void CopyFilter::PlaceMarks() {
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
    out_ += back + "\x1b[" + std::to_string(10 + slot) + "m" + Cell() + "\x1b[" + std::to_string(10 + penSlot) + "m";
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
            if (!(inUse & (1u << i))) {
                slots_[i] = CellExtras{};
                slotsGiven_ = static_cast<uint16_t>(slotsGiven_ & ~(1u << i));
            }
        }
        slot = freeSlot();
    }
    // Every slot shows on the screens: these extras go without (rather than
    // other cells' extras changing).
    if (slot == 0) return 0;
    slots_[slot] = extras;
    slotsGiven_ = static_cast<uint16_t>(slotsGiven_ | (1u << slot));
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

void CopyFilter::DispatchLongCsi(std::string_view sequence) {
    if (MoreThanXtermKeeps(sequence, parametersMost)) {
        DispatchCsi(AsXtermReads(sequence, parametersMost));
        return;
    }
    DispatchCsi(sequence);
}

void CopyFilter::DispatchCsi(std::string_view sequence) {
    // ESC [ parameters... intermediates... final.
    const char final = sequence.back();
    std::string_view body(sequence);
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
        unsigned groups[sgrMost];
        size_t count = 0;
        if (!body.empty() && PlainNumbers(body.data(), body.data() + body.size(), groups, count) == body.data() + body.size()) {
            PlainSgr(sequence, groups, count);
            return;
        }
        if (!protectionSeen_ && SgrAsItIs(body)) {
            Put(sequence);
            return;
        }
        std::string rewritten;
        if (RewriteSgr(body, rewritten)) Write("\x1b[" + rewritten + "m");
        return;
    }
    if (!intermediates && prefix == '?' && (final == 'h' || final == 'l')) {
        PrivateModes(sequence, body, final);
        return;
    }
    // tmux (3.3) takes no selective erase (DECSED, DECSEL): nothing is
    // erased there.
    if (multiplexer_ && !intermediates && prefix == '?' && (final == 'J' || final == 'K')) return;
    if (intermediates && prefix == 0 && final == 'q' && body.back() == '"') {
        // DECSCA: the first parameter counts, 1 protects (by its value:
        // "01" is 1).
        const std::string_view first = body.substr(0, std::min(body.find(';'), body.size() - 1));
        const size_t digit = first.find_first_not_of('0');
        Put(sequence);
        Protect(digit != std::string_view::npos && first.substr(digit) == "1");
        return;
    }
    if (intermediates && prefix == 0 && final == 'p' && body == "!") {
        // DECSTR ends the protection in xterm, not in libvterm (the pen's
        // slot goes with the pen's reset).
        Put(sequence);
        if (protectionSeen_) Write("\x1b[0\"q");
        return;
    }
    if (!intermediates && prefix == 0 && final == 'u' && body.empty()) {
        Put(sequence);
        ProtectAsThePen();
        return;
    }
    const bool eraseRight = final == 'K' && (body.empty() || body == "0");
    if (!intermediates && prefix == 0 && (eraseRight || final == 'X' || final == 'P')) {
        FlushOut();
        if (view_->PendingWrap()) {
            if (multiplexer_) return;   // tmux: the cursor is beyond the last cell
            // xterm erases the cell and stops waiting to wrap; libvterm
            // would go on waiting: a step back and forth ends it.
            Put(sequence);
            Write("\b\x1b[C");
            return;
        }
    }
    Put(sequence);
}

// SM and RM of DEC private modes (`body` their parameters).
void CopyFilter::PrivateModes(std::string_view sequence, std::string_view body, char final) {
    // A second leader (or any byte but digits and separators) makes the
    // whole sequence one the terminal ignores, as the guard does: nothing
    // switches, and nothing is taken apart.
    if (body.find_first_not_of("0123456789;:") != std::string_view::npos) {
        Put(sequence);
        return;
    }
    // Each mode by its value ("047" is 47); one with sub-parameters is none.
    const auto modeOf = [](std::string_view p) {
        if (p.empty() || p.find(':') != std::string_view::npos) return -1;
        unsigned value = 0;
        for (const char c : p) value = std::min(65535u, value * 10 + static_cast<unsigned>(c - '0'));
        return static_cast<int>(value);
    };
    bool columnMode = false;
    bool otherScreen = false;
    bool restores = false;
    int switches = 0;   // of ?47 and ?1047
    int count = 0;
    int last = -1;
    for (size_t start = 0; start <= body.size(); ++count) {
        const size_t at = std::min(body.find(';', start), body.size());
        last = modeOf(body.substr(start, at - start));
        columnMode = columnMode || last == 3;
        otherScreen = otherScreen || last == 47 || last == 1047 || last == 1049;
        restores = restores || (final == 'l' && (last == 1048 || last == 1049));
        if (last == 47 || last == 1047) ++switches;
        start = at + 1;
    }
    if ((switches > 0 || (restores && protectionSeen_)) && count > 1) {
        // Each mode alone, so that the copy is told of a switch between
        // the modes before it and those after.
        for (size_t start = 0; start <= body.size();) {
            const size_t at = std::min(body.find(';', start), body.size());
            const std::string single = "\x1b[?" + std::string(body.substr(start, at - start)) + final;
            PrivateModes(single, std::string_view(single).substr(3, single.size() - 4), final);
            start = at + 1;
        }
        return;
    }
    const bool set = final == 'h';
    const int mode = switches == 0 ? 0 : last;
    if (otherScreen) {
        FlushOut();
        if (mode != 0) view_->BeforeScreenSwitch(mode, set);
        // The cells of the screen left keep their slots.
        otherScreenSlots_ = view_->SlotsInUse();
    }
    Put(sequence);
    if (mode != 0) {
        FlushOut();
        view_->AfterScreenSwitch(mode, set);
    }
    if (restores) ProtectAsThePen();
    // DECCOLM: tmux clears the screen and homes the cursor; xterm, not
    // allowed to change the width, does nothing, like libvterm.
    if (columnMode && multiplexer_) Write("\x1b[H\x1b[2J");
}

namespace {

// What an SGR parameter of one number (not a colour) does to the extras;
// whether libvterm is to see it too. Fonts go with the extras: libvterm's
// font names the slot.
bool FollowExtras(unsigned n, CellExtras& extras, bool& touched) {
    switch (n) {
    case 0: {
        // DECSCA is no SGR: the protection stays.
        const bool protectedCell = extras.protectedCell;
        extras = CellExtras{};
        extras.protectedCell = protectedCell;
        touched = touched || protectedCell;
        return true;
    }
    case 2: extras.dim = true; touched = true; return false;
    case 22: extras.dim = false; touched = true; return true;
    case 8: extras.concealed = true; touched = true; return false;
    case 28: extras.concealed = false; touched = true; return false;
    case 53: extras.overline = true; touched = true; return false;
    case 55: extras.overline = false; touched = true; return false;
    case 4: case 21: case 24: extras.underlineStyle = 0; touched = true; return true;
    case 59: extras.underlineColour.clear(); touched = true; return false;
    default: break;
    }
    if (n >= 10 && n <= 19) {
        extras.font = static_cast<uint8_t>(n - 10);
        touched = true;
        return false;
    }
    return true;
}

}  // namespace

bool CopyFilter::RewriteSgr(std::string_view parameters, std::string& rewritten) {
    if (parameters.empty()) {
        rewritten.clear();
        if (PenProtected()) {
            CellExtras extras;
            extras.protectedCell = true;
            rewritten = "0;" + std::to_string(10 + SlotFor(extras));
        }
        return true;
    }
    const std::string numbers = WithoutLeadingZeros(parameters);
    const std::vector<std::string_view> groups = Split(numbers, ';');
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
        extras = PenExtras();
    } else {
        extras.protectedCell = PenProtected();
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
                // Any other attribute is read by its number alone (an empty
                // one is a reset), as libvterm reads it: the extras follow.
                const int n = main.empty() ? 0 : std::atoi(std::string(main).c_str());
                if (FollowExtras(static_cast<unsigned>(n), extras, touched)) kept.push_back(std::string(main));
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
        if (FollowExtras(static_cast<unsigned>(n), extras, touched)) kept.push_back(std::string(main));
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

// Without a slot given out the pen can have no extras, whatever its slot.
CellExtras CopyFilter::PenExtras() {
    if (slotsGiven_ == 0) return CellExtras{};
    FlushOut();
    return Extras(view_->PenSlot());
}

void CopyFilter::Protect(bool protect) {
    if (!protect && !protectionSeen_) return;
    protectionSeen_ = true;
    CellExtras extras = PenExtras();
    extras.marks.clear();
    if (extras.protectedCell == protect) return;
    extras.protectedCell = protect;
    Write("\x1b[" + std::to_string(10 + SlotFor(extras)) + "m");
}

void CopyFilter::ProtectAsThePen() {
    if (!protectionSeen_) return;
    Write(PenExtras().protectedCell ? "\x1b[1\"q" : "\x1b[0\"q");
}

namespace {

// The SGR parameters the extras follow, and those among them that change
// the pen's extras (rather than set them afresh after a reset), as bits.
constexpr uint64_t Bits(std::initializer_list<int> numbers) {
    uint64_t bits = 0;
    for (int n : numbers) bits |= uint64_t{1} << n;
    return bits;
}
constexpr uint64_t refusedAsItIs =
    Bits({2, 4, 8, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 22, 24, 28, 53, 55, 58, 59});
constexpr uint64_t changesPenExtras =
    Bits({2, 22, 8, 28, 53, 55, 4, 24, 21, 58, 59, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19});

bool In(uint64_t bits, unsigned n) { return n < 64 && ((bits >> n) & 1) != 0; }

void AppendDecimal(std::string& out, unsigned n) {
    char digits[10];
    size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (count > 0) out += digits[--count];
}

// `n` (below 10,000, or 10 + a slot) at `at`; the end.
char* PutDecimal(char* at, unsigned n) {
    if (n >= 1000) *at++ = static_cast<char>('0' + n / 1000);
    if (n >= 100) *at++ = static_cast<char>('0' + n / 100 % 10);
    if (n >= 10) *at++ = static_cast<char>('0' + n / 10 % 10);
    *at++ = static_cast<char>('0' + n % 10);
    return at;
}

}  // namespace

// Plain numbers and ';' from `p` on (none empty, no leading zeros, at
// most four digits, at most sgrMost of them) into `groups`: where they
// stop, or nullptr for any other form.
const char* CopyFilter::PlainNumbers(const char* p, const char* limit, unsigned* groups, size_t& count) {
    count = 0;
    for (;;) {
        if (count == sgrMost) return nullptr;
        const char* const start = p;
        unsigned n = 0;
        while (p != limit && *p >= '0' && *p <= '9') {
            n = n * 10 + static_cast<unsigned>(*p - '0');
            ++p;
        }
        const ptrdiff_t digits = p - start;
        if (digits == 0 || digits > 4 || (digits > 1 && *start == '0')) return nullptr;
        groups[count++] = n;
        if (p == limit || *p != ';') return p;
        ++p;
    }
}

// SGR `sequence` of plain numbers, decided on the numbers as RewriteSgr
// decides on the text, written straight out.
void CopyFilter::PlainSgr(std::string_view sequence, const unsigned* groups, size_t count) {
    bool asItIs = true;
    for (size_t i = 0; i < count; ++i) {
        asItIs = asItIs && !In(refusedAsItIs, groups[i]) && !(groups[i] == 0 && protectionSeen_);
    }
    if (asItIs) {
        Put(sequence);
        return;
    }
    // Whether the extras change from the pen's (else from none, after a reset).
    bool fromPen = false;
    for (size_t i = 0; i < count && !fromPen; ++i) {
        const unsigned main = groups[i];
        if (main == 0) break;
        if (main == 38 || main == 48 || main == 58) {
            if (i + 1 < count && groups[i + 1] == 5) i += 2;
            else if (i + 1 < count && groups[i + 1] == 2) i += 4;
            if (main != 58) continue;
        }
        fromPen = In(changesPenExtras, main);
    }
    CellExtras extras;
    if (fromPen) {
        extras = PenExtras();
    } else {
        extras.protectedCell = PenProtected();
    }
    extras.marks.clear();
    bool touched = false;
    unsigned kept[sgrMost + 1];
    size_t keptCount = 0;
    for (size_t i = 0; i < count; ++i) {
        const unsigned main = groups[i];
        if (main == 38 || main == 48 || main == 58) {
            // The colour's own parameters follow.
            size_t more = 0;
            if (i + 1 < count && groups[i + 1] == 5) more = 2;
            if (i + 1 < count && groups[i + 1] == 2) more = 4;
            more = std::min(more, count - 1 - i);
            if (main != 58) {
                for (size_t k = 0; k <= more; ++k) kept[keptCount++] = groups[i + k];
            } else {
                extras.underlineColour = "58";
                for (size_t k = 1; k <= more; ++k) {
                    extras.underlineColour += ';';
                    AppendDecimal(extras.underlineColour, groups[i + k]);
                }
                touched = true;
            }
            i += more;
            continue;
        }
        if (FollowExtras(main, extras, touched)) kept[keptCount++] = main;
    }
    if (touched) kept[keptCount++] = static_cast<unsigned>(10 + SlotFor(extras));
    if (keptCount == 0) return;
    char rewritten[3 + (sgrMost + 1) * 5];
    char* end = rewritten;
    *end++ = '\x1b';
    *end++ = '[';
    for (size_t i = 0; i < keptCount; ++i) {
        if (i > 0) *end++ = ';';
        end = PutDecimal(end, kept[i]);
    }
    *end++ = 'm';
    Write(std::string_view(rewritten, static_cast<size_t>(end - rewritten)));
}
