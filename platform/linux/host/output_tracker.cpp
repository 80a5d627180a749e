// A small parser over the relayed output, in the manner of a VT parser:
// ground, escape, CSI and string states, UTF-8 continuation counting, and
// the few modes and settings that matter to the pop-up.
#include "platform/linux/host/output_tracker.h"

#include "platform/linux/host/text_scan.h"
#include "platform/linux/terminal_sequences.h"

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr int paramLimit = 65535;

// Plain CSI finals (no leader, no intermediate) after which the cursor no
// longer waits to wrap: those that move it or erase from it, the scrolls
// (whose damage hides the glyph from the copy's check), the margins, the
// restores and REP (followed by their own rule), and CBT (xterm's moves
// its waiting cursor back and goes on waiting, which a pop-up does not
// restore). xterm leaves a waiting cursor waiting after any other
// sequence, one it ignores and CHT in the last column included.
constexpr uint64_t FinalBit(char final) { return uint64_t{1} << (static_cast<uint8_t>(final) - 0x40); }
constexpr uint64_t FinalMask(const char* finals) {
    uint64_t mask = 0;
    for (; *finals != 0; ++finals) mask |= FinalBit(*finals);
    return mask;
}
constexpr uint64_t endsWaitFinals = FinalMask("@ABCDEFGHJKLMPSTXZ`abdefjkru");

bool PlainEndsWait(uint8_t final) {
    return static_cast<uint8_t>(final - 0x40) < 0x3F && ((endsWaitFinals >> (final - 0x40)) & 1) != 0;
}

// ESC finals (no intermediate) after which the cursor no longer waits:
// IND, NEL, RI, DECBI and DECFI move it, RIS resets (ESC 8 restores, by
// its own rule). xterm ignores or acts elsewhere on the others.
bool EscapeEndsWait(uint8_t final) {
    switch (final) {
    case 'D': case 'E': case 'M': case '6': case '9': case 'c':
        return true;
    default:
        return false;
    }
}

// CSI finals that change nothing but the pen or the cursor's row: SGR,
// erasing in the line, moving along it, deleting, inserting and erasing
// characters.
bool RowLocal(uint8_t final) {
    switch (final) {
    case 'm': case 'K': case 'C': case 'D': case 'G': case 'X': case 'P': case '@':
        return true;
    default:
        return false;
    }
}

}  // namespace

void OutputTracker::Feed(std::string_view bytes) {
    const char* data = bytes.data();
    size_t size = bytes.size();
    while (size > 0) {
        bool lineEnded = false;
        const size_t taken = FeedLine(data, size, lineEnded);
        data += taken;
        size -= taken;
    }
}

size_t OutputTracker::FeedLine(const char* data, size_t size, bool& lineEnded) {
    lineEnded = false;
    for (size_t i = 0; i < size; ++i) {
        // Plain printable text in the ground state, the common case, with
        // whole UTF-8 characters (no C1 control among them).
        if (state_ == ground && utf8Left_ == 0) {
            const size_t start = i;
            while (i < size) {
                const uint8_t lead = static_cast<uint8_t>(data[i]);
                if (static_cast<uint8_t>(lead - 0x20) < 0x5F) {
                    i = PrintableAsciiEnd(data, i + 1, size);
                    continue;
                }
                if (lead < 0xC2 || lead > 0xF4) break;
                const size_t need = lead <= 0xDF ? 1 : lead <= 0xEF ? 2 : 3;
                if (i + need >= size) break;
                bool whole = lead != 0xC2 || static_cast<uint8_t>(data[i + 1]) >= 0xA0;
                for (size_t k = 1; k <= need; ++k) whole = whole && (static_cast<uint8_t>(data[i + k]) & 0xC0) == 0x80;
                if (!whole) break;
                i += need + 1;
            }
            if (i != start) {
                lastWasCr_ = false;
                last_ = lastGlyph;
                afterC2_ = false;
            }
            if (i == size) return size;
            // A whole CSI sequence of parameters alone that sets no mode:
            // SGR changes nothing followed here but the carriage return
            // just before; the others also leave no glyph last, and the
            // line plain only when they act on its row alone.
            if (data[i] == ESC && i + 2 < size && data[i + 1] == '[') {
                size_t end = i + 2;
                while (end < size && ((data[end] >= '0' && data[end] <= '9') || data[end] == ';' || data[end] == ':')) {
                    ++end;
                }
                if (end < size) {
                    const uint8_t final = static_cast<uint8_t>(data[end]);
                    if (final == 'm') {
                        lastWasCr_ = false;
                        i = end;
                        continue;
                    }
                    if (final >= 0x40 && final <= 0x7E && final != 'h' && final != 'l' && final != 'r' && final != 's' &&
                        final != 'u') {
                        lastWasCr_ = false;
                        if (final == 'b') {
                            last_ = lastRestoreOrRepeat;
                        } else if (PlainEndsWait(final)) {
                            last_ = lastOther;
                        }
                        if (!RowLocal(final)) lineSimple_ = false;
                        i = end;
                        continue;
                    }
                }
            }
        }
        const uint8_t byte = static_cast<uint8_t>(data[i]);
        if (byte == '\n' || byte == 0x0B || byte == 0x0C) {
            const bool simple = lineSimple_ && lastWasCr_ && byte == '\n' && state_ == ground && utf8Left_ == 0;
            Step(byte);
            lastLineSimple_ = simple;
            lineSimple_ = true;
            lastWasCr_ = false;
            lineEnded = true;
            return i + 1;
        }
        Step(byte);
    }
    return size;
}

bool OutputTracker::FullScreenScrolling(int rows) const {
    return !modes_.leftRightMargins && modes_.marginTop <= 1 &&
           (modes_.marginBottom == 0 || modes_.marginBottom >= rows);
}

bool OutputTracker::KeepsWrapPending(uint8_t final) const {
    if (csiIgnored_) return true;   // ignored whole
    // With an intermediate: DECSCUSR, DECSCA, DECSTR, DECSCL and DECRQM;
    // the others (rectangles, columns inserted) are not followed.
    if (intermediate_ != 0) return final == 'p' || final == 'q';
    if (csiPrefix_ == 0) {
        if (final == 's') return !modes_.leftRightMargins;   // else DECSLRM, which homes the cursor
        return !PlainEndsWait(final);
    }
    // Reports and settings ('>', '=', '<'), DECSED and DECSEL, XTRESTORE.
    if (csiPrefix_ != '?') return true;
    if (final != 'h' && final != 'l') return final != 'J' && final != 'K' && final != 'r';
    for (int i = 0; i < paramCount_; ++i) {
        const int mode = params_[i];
        if (csiPrefix_ == '?' && (mode == 3 || mode == 6 || mode == 47 || mode == 1047 || mode == 1049 || mode == 69)) {
            return false;
        }
    }
    return true;
}

bool OutputTracker::RestoresOrRepeats(uint8_t final) const {
    if (intermediate_ != 0) return false;
    if (csiPrefix_ == 0) return (final == 'u' && paramCount_ == 0) || final == 'b';
    if (csiPrefix_ != '?' || final != 'l') return false;
    for (int i = 0; i < paramCount_; ++i) {
        if (params_[i] == 1048 || params_[i] == 1049) return true;
    }
    return false;
}

void OutputTracker::Control(uint8_t byte) {
    // BS, LF, VT, FF and CR move the cursor; xterm ignores the other
    // controls or leaves a waiting cursor waiting (HT in the last column).
    if (byte >= 0x08 && byte <= 0x0D && byte != '\t') last_ = lastOther;
    switch (byte) {
    case '\r':
        lastWasCr_ = true;
        return;
    case '\t':
    case '\b':
    case 0x07:
        lastWasCr_ = false;
        return;
    case 0x0E:
        modes_.shiftOut = true;
        break;
    case 0x0F:
        modes_.shiftOut = false;
        break;
    default:
        break;
    }
    lineSimple_ = false;
    lastWasCr_ = false;
}

void OutputTracker::Step(uint8_t byte) {
    // Controls act in every state but inside a string; ESC, CAN and SUB end
    // whatever sequence was open.
    if (byte == ESC) {
        utf8Left_ = 0;
        if (state_ == text) {
            state_ = textEscape;
        } else {
            if (state_ != ground) lineSimple_ = false;
            state_ = escape;
            intermediate_ = 0;
        }
        lastWasCr_ = false;
        return;
    }
    if (byte == 0x18 || byte == 0x1A) {
        state_ = ground;
        utf8Left_ = 0;
        lineSimple_ = false;
        lastWasCr_ = false;
        return;
    }
    switch (state_) {
    case ground:
        if (byte < 0x20 || byte == 0x7F) {
            utf8Left_ = 0;
            Control(byte);
            return;
        }
        lastWasCr_ = false;
        if (utf8Left_ > 0) {
            if ((byte & 0xC0) == 0x80) {
                const bool c1 = afterC2_ && byte < 0xA0;
                if (c1) lineSimple_ = false;   // a C1 control
                afterC2_ = false;
                --utf8Left_;
                // A character is written once it is whole (the copy leaves
                // out broken ones, and C1 controls show nothing).
                if (utf8Left_ == 0) last_ = c1 ? lastOther : lastGlyph;
                return;
            }
            utf8Left_ = 0;   // a broken character; this byte starts afresh
        }
        afterC2_ = false;
        last_ = byte < 0x80 ? lastGlyph : lastOther;
        if (byte >= 0xC2 && byte <= 0xDF) {
            utf8Left_ = 1;
            afterC2_ = byte == 0xC2;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            utf8Left_ = 2;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            utf8Left_ = 3;
        }
        return;
    case escape:
        if (byte >= 0x80) {
            state_ = ground;   // not a sequence after all: the byte starts afresh
            Step(byte);
        } else if (byte == 0x7F) {
            return;   // DEL is ignored inside a sequence
        } else if (byte < 0x20) {
            Control(byte);
        } else if (byte < 0x30) {
            intermediate_ = byte;
            intermediateCount_ = 1;
            state_ = escapeIntermediate;
        } else if (byte == '[') {
            state_ = csi;
            csiPrefix_ = 0;
            intermediate_ = 0;
            csiSimple_ = true;
            csiIgnored_ = false;
            intermediateCount_ = 0;
            paramCount_ = 0;
            params_[0] = 0;
        } else if (byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_') {
            state_ = text;
            lineSimple_ = false;
        } else {
            EscapeDispatch(byte);
            if (byte == '8') {
                last_ = lastRestoreOrRepeat;
            } else if (EscapeEndsWait(byte)) {
                last_ = lastOther;
            }
            state_ = ground;
            lineSimple_ = false;
        }
        return;
    case escapeIntermediate:
        if (byte >= 0x80) {
            state_ = ground;
            Step(byte);
        } else if (byte == 0x7F) {
            return;
        } else if (byte < 0x20) {
            Control(byte);
        } else if (byte < 0x30) {
            intermediate_ = byte;
            if (intermediateCount_ < 3) ++intermediateCount_;
        } else {
            if (intermediateCount_ <= 2) EscapeDispatch(byte);
            // Of these only DECALN moves the cursor (character sets, line
            // sizes and the controls' form leave it).
            if (intermediate_ == '#' && byte == '8') last_ = lastOther;
            state_ = ground;
            lineSimple_ = false;
        }
        return;
    case csi:
        if (byte >= 0x80) {
            state_ = ground;
            lineSimple_ = false;
            Step(byte);
        } else if (byte < 0x20) {
            Control(byte);
            lineSimple_ = false;
        } else if (byte >= 0x30 && byte <= 0x3F && intermediate_ != 0) {
            csiIgnored_ = true;   // parameters after an intermediate
        } else if (byte >= '0' && byte <= '9') {
            if (paramCount_ == 0) paramCount_ = 1;
            int& p = params_[paramCount_ - 1];
            p = p * 10 + (byte - '0');
            if (p > paramLimit) p = paramLimit;
        } else if (byte == ';' || byte == ':') {
            // (After the last one, the digits go on in it.)
            if (paramCount_ == 0) paramCount_ = 1;
            if (paramCount_ < maxParams) params_[paramCount_++] = 0;
        } else if (byte >= 0x3C && byte <= 0x3F) {
            // One leader, before any parameter; else xterm and tmux ignore
            // the whole sequence.
            if (paramCount_ == 0 && csiPrefix_ == 0) {
                csiPrefix_ = byte;
            } else {
                csiIgnored_ = true;
            }
            csiSimple_ = false;
        } else if (byte < 0x30) {
            if (intermediateCount_ == 2) csiIgnored_ = true;
            if (intermediateCount_ < 3) ++intermediateCount_;
            intermediate_ = byte;
            csiSimple_ = false;
        } else if (byte == 0x7F) {
            return;   // DEL is ignored inside the sequence
        } else {
            if (byte < 0x7F && !csiIgnored_) CsiDispatch(byte);
            // SGR and modes that do not move the cursor leave a cursor
            // that waits to wrap waiting.
            if (byte < 0x7F && !csiIgnored_ && RestoresOrRepeats(byte)) {
                last_ = lastRestoreOrRepeat;
            } else if (!KeepsWrapPending(byte)) {
                last_ = lastOther;
            }
            if (!(csiSimple_ && RowLocal(byte))) lineSimple_ = false;
            state_ = ground;
        }
        return;
    case text:
        if (byte == 0x07) state_ = ground;
        return;
    case textEscape:
        if (byte == '\\') {
            state_ = ground;
            return;
        }
        state_ = escape;
        intermediate_ = 0;
        Step(byte);
        return;
    }
}

void OutputTracker::EscapeDispatch(uint8_t final) {
    switch (intermediate_) {
    case 0:
        switch (final) {
        case 'c': Reset(true); break;
        case '=': modes_.applicationKeypad = true; break;
        case '>': modes_.applicationKeypad = false; break;
        case '7': saved_ = modes_; break;
        case '8':
            modes_.originMode = saved_.originMode;
            modes_.g0 = saved_.g0;
            modes_.g1 = saved_.g1;
            modes_.shiftOut = saved_.shiftOut;
            break;
        default: break;
        }
        break;
    case '(': modes_.g0 = static_cast<char>(final); break;
    case ')': modes_.g1 = static_cast<char>(final); break;
    default: break;
    }
}

void OutputTracker::CsiDispatch(uint8_t final) {
    const int count = paramCount_;
    if (csiPrefix_ == '?' && intermediate_ == 0 && (final == 'h' || final == 'l')) {
        for (int i = 0; i < count; ++i) SetPrivateMode(params_[i], final == 'h');
        return;
    }
    if (csiPrefix_ != 0) return;
    if (intermediate_ == '!' && final == 'p') {
        Reset(false);
        return;
    }
    if (intermediate_ != 0) return;
    switch (final) {
    case 'h':
    case 'l':
        for (int i = 0; i < count; ++i) {
            if (params_[i] == 4) modes_.insertMode = final == 'h';
        }
        break;
    case 'r': {
        // As xterm takes DECSTBM: 0 or missing is the default, the bottom
        // at most the screen's, and margins that leave no region ignored.
        const int top = count > 0 && params_[0] > 0 ? params_[0] : 1;
        int bottom = count > 1 && params_[1] > 0 ? params_[1] : rows_;
        if (rows_ > 0 && bottom > rows_) bottom = rows_;
        if (bottom != 0 && top >= bottom) break;
        const bool whole = top == 1 && (bottom == 0 || bottom == rows_);
        modes_.marginTop = whole ? 0 : top;
        modes_.marginBottom = whole ? 0 : bottom;
        break;
    }
    case 's':
        if (!modes_.leftRightMargins) saved_ = modes_;
        break;
    case 'u':
        modes_.originMode = saved_.originMode;
        modes_.g0 = saved_.g0;
        modes_.g1 = saved_.g1;
        modes_.shiftOut = saved_.shiftOut;
        break;
    default:
        break;
    }
}

void OutputTracker::SetPrivateMode(int mode, bool on) {
    switch (mode) {
    case 1: modes_.applicationCursorKeys = on; break;
    case 5: modes_.reverseVideo = on; break;
    case 6: modes_.originMode = on; break;
    case 7: modes_.autoWrap = on; break;
    case 47:
    case 1047:
    case 1049:
        modes_.alternateScreen = on;
        if (on) alternateScreenUsed_ = true;
        break;
    case 69: modes_.leftRightMargins = on; break;
    case 1004: modes_.focusEvents = on; break;
    case 2004: modes_.bracketedPaste = on; break;
    default: {
        for (int bit = 0; bit < mouseModeCount; ++bit) {
            if (mouseModeNumbers[bit] != mode) continue;
            const uint16_t mask = static_cast<uint16_t>(1u << bit);
            modes_.mouseModes = static_cast<uint16_t>(on ? (modes_.mouseModes | mask) : (modes_.mouseModes & ~mask));
        }
        break;
    }
    }
}

void OutputTracker::Reset(bool hard) {
    if (hard) {
        modes_ = TerminalModes{};
        saved_ = TerminalModes{};
        return;
    }
    modes_.applicationCursorKeys = false;
    modes_.applicationKeypad = false;
    modes_.originMode = false;
    modes_.autoWrap = true;
    modes_.insertMode = false;
    modes_.leftRightMargins = false;
    modes_.marginTop = 0;
    modes_.marginBottom = 0;
    modes_.g0 = 'B';
    modes_.g1 = 'B';
    modes_.shiftOut = false;
}
