// A VT parser over the relayed output that rebuilds what it passes on. It
// ends sequences where the output tracker ends them, so that the tracker's
// modes and libvterm's screen follow the same sequences.
#include "platform/linux/host/copy_guard.h"

#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <string_view>
#include <unordered_map>

#include "platform/linux/host/text_scan.h"
#include "platform/linux/terminal/cp437.h"
#include "platform/linux/terminal/terminal_profile.h"

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr int32_t paramLimit = 65535;

bool IsColourIntroducer(int32_t value) { return value == 38 || value == 48 || value == 58; }

// CSI finals (without a leader or intermediates) that move the cursor or
// act at its column: xterm no longer waits to wrap after them. (REP writes
// glyphs, which wait as any.)
bool ActsAtTheCursor(uint8_t final) {
    return final >= 0x40 &&
           std::string_view("@ABCDEFGHJKLMPX`adef").find(static_cast<char>(final)) != std::string_view::npos;
}

// Those of them that start from the cursor's column.
bool StartsFromTheColumn(uint8_t final) {
    return final >= 0x40 && std::string_view("@ABCDJKLMPXade").find(static_cast<char>(final)) != std::string_view::npos;
}

}  // namespace

void CopyGuard::Feed(const char* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        if (state_ == ground && utf8Need_ == 0 && sets_[shifted_] == 'B') {
            // Plain printable text, the common case, passes as it is.
            const size_t start = i;
            while (i < size && static_cast<uint8_t>(data[i] - 0x20) < 0x5F) ++i;
            if (i != start) {
                if (!autowrap_) BeforeGlyphWithoutWrap(false);
                out_.append(data + start, i - start);
                lastCharacter_ = static_cast<uint8_t>(data[i - 1]);
                lastGraphic_ = out_.size() - 1;
                lastGraphicEnd_ = out_.size();
                lastWide_ = false;
                mayWait_ = glyphSinceMove_ = glyphLast_ = true;
                continue;
            }
        }
        Step(static_cast<uint8_t>(data[i++]));
    }
    // A last character that goes into the last column (or the one before,
    // for a wide one) waits for the next write: libvterm loses a combining
    // mark that comes in a write of its own after it.
    if (lastGraphicEnd_ == out_.size() && lastGraphic_ < out_.size()) {
        int column = 0;
        int columns = 0;
        ColumnBeforeLastGraphic(column, columns);
        if (column >= columns - 2) {
            lastGraphic_ = 0;
            lastGraphicEnd_ = out_.size();
            return;
        }
    }
    Flush();
}

// libvterm's cursor column before the last character (the last thing in
// out_): everything before it is given to libvterm, the character stays.
void CopyGuard::ColumnBeforeLastGraphic(int& column, int& columns) {
    std::string glyph = out_.substr(lastGraphic_);
    out_.resize(lastGraphic_);
    Flush();
    emulator_.CursorColumn(column, columns);
    out_ = std::move(glyph);
}

bool CopyGuard::Holding() const { return !out_.empty(); }

void CopyGuard::Settle() { Flush(); }

void CopyGuard::Resized() {
    Flush();
    wideWaitsAt_ = std::string::npos;
}

void CopyGuard::Flush() {
    lastGraphicEnd_ = std::string::npos;
    if (out_.empty()) return;
    delivered_ += out_.size();
    emulator_.Deliver(out_.data(), out_.size());
    out_.clear();
}

void CopyGuard::Step(uint8_t byte) {
    if (byte == ESC) {
        if (utf8Need_ != 0) Invalid();
        if (state_ == string) {
            state_ = stringEscape;
            return;
        }
        state_ = escape;
        escIntermediateCount_ = 0;
        escTooLong_ = false;
        return;
    }
    if (byte == 0x18 || byte == 0x1A) {
        // CAN and SUB cancel a sequence and show nothing.
        if (utf8Need_ != 0) Invalid();
        if (state_ == string || state_ == stringEscape) EndString(true);
        state_ = ground;
        lastCharacter_ = 0;
        return;
    }
    switch (state_) {
    case ground:
        Ground(byte);
        return;
    case escape:
        EscapeByte(byte);
        return;
    case csi:
    case csiIgnore:
        CsiByte(byte);
        return;
    case string:
        if (byte == 0x07) {
            EndString(true);
            state_ = ground;
        } else if (stringKind_ == passed && byte >= 0x20) {
            // (libvterm would act on a control inside the string; xterm
            // and tmux ignore it.)
            out_ += static_cast<char>(byte);
        }
        return;
    case stringEscape:
        // ST ends the string; ESC and anything else ends it too and starts
        // a new escape sequence with that byte.
        EndString(true);
        state_ = ground;
        if (byte == '\\') return;
        state_ = escape;
        escIntermediateCount_ = 0;
        escTooLong_ = false;
        Step(byte);
        return;
    }
}

void CopyGuard::Ground(uint8_t byte) {
    if (utf8Need_ != 0 || byte >= 0x80) {
        Utf8(byte);
        return;
    }
    lastCharacter_ = 0;
    if (byte == 0x0E || byte == 0x0F) {
        shifted_ = byte == 0x0E ? 1 : 0;   // SO and SI: G1 or G0
        return;
    }
    if (byte < 0x20) {
        Control(byte);
        return;
    }
    if (byte == 0x7F) return;   // DEL shows nothing
    Character(static_cast<char>(byte));
}

// libvterm's own character sets go wrong (after ESC ( B a combining mark no
// longer reaches the character before it), so the guard maps the ASCII
// characters itself and libvterm stays in UTF-8.
void CopyGuard::Character(char ascii) {
    if (!autowrap_) BeforeGlyphWithoutWrap(false);
    lastGraphic_ = out_.size();
    const char set = sets_[shifted_];
    const uint8_t byte = static_cast<uint8_t>(ascii);
    if (set == '0' && byte >= 0x5F && byte <= 0x7E) {
        static constexpr char16_t lineDrawing[32] = {
            u' ',      u'\u25c6', u'\u2592', u'\u2409', u'\u240c', u'\u240d', u'\u240a', u'\u00b0',
            u'\u00b1', u'\u2424', u'\u240b', u'\u2518', u'\u2510', u'\u250c', u'\u2514', u'\u253c',
            u'\u23ba', u'\u23bb', u'\u2500', u'\u23bc', u'\u23bd', u'\u251c', u'\u2524', u'\u2534',
            u'\u252c', u'\u2502', u'\u2264', u'\u2265', u'\u03c0', u'\u2260', u'\u00a3', u'\u00b7'};
        AppendUtf8(out_, lineDrawing[byte - 0x5F]);
    } else {
        out_ += ascii;
    }
    lastGraphicEnd_ = out_.size();
    lastCharacter_ = byte;
    lastWide_ = false;
    mayWait_ = glyphSinceMove_ = glyphLast_ = true;
}

// xterm stops waiting to wrap at a carriage return, line feed or backspace
// (and IND, NEL, RI); libvterm goes on waiting wherever its cursor does not
// move (a line feed on the bottom row, a carriage return on a screen one
// column wide), and its next glyph would wrap. A step right from the last
// column, where its cursor then is, ends the wait without moving it.
// After a wide character in the last two cells xterm's cursor is in the
// last column and libvterm's on the character's left half: before a line
// feed, backspace or RI it is put in the last column too, and a tab (which
// leaves xterm's cursor where it is, waiting) is left out.
void CopyGuard::Control(uint8_t byte) {
    if (mayWait_ && byte >= 0x08 && byte <= 0x0C && WaitsAfterAWideCharacter()) {
        if (byte == 0x09) return;
        out_ += '\t';
    }
    out_ += static_cast<char>(byte);
    if (byte >= 0x08 && byte <= 0x0D && byte != 0x09) glyphSinceMove_ = glyphLast_ = false;
    if (mayWait_ && byte >= 0x08 && byte <= 0x0D && byte != 0x09) StopWaiting(byte != 0x08 && byte != 0x0D);
}

void CopyGuard::StopWaiting(bool lineFeed) {
    mayWait_ = false;
    // (With left and right margins the step could leave the cursor
    // elsewhere.)
    if (origin_ && leftRightMargins_) return;
    if (!lineFeed) {
        // With more columns the cursor moved off the last one.
        if (emulator_.Columns() == 1 && !origin_) out_ += "\x1b[C";
        return;
    }
    Flush();
    int column = 0;
    int columns = 0;
    emulator_.CursorColumn(column, columns);
    if (column == columns - 1) StepInPlace();
}

// Ends libvterm's wait with its cursor in the last column, leaving it there.
// In origin mode a CSI would also put the cursor within the scroll region:
// a backspace and a tab (which stops at the last column) are used instead.
void CopyGuard::StepInPlace() {
    if (!origin_) {
        out_ += "\x1b[C";
    } else if (emulator_.Columns() > 1) {
        out_ += "\b\t";
    }
}

// Whether libvterm waits to wrap after a wide character that went into the
// last two cells, with nothing after it. It is asked of libvterm: the
// character started in the column before the last and the cursor stayed
// there.
bool CopyGuard::WaitsAfterAWideCharacter() {
    if (wideWaitsAt_ == delivered_ + out_.size()) return true;
    if (!lastWide_ || !autowrap_ || leftRightMargins_) return false;
    int before = 0;
    int columns = 0;
    if (lastGraphicEnd_ != out_.size() || lastGraphic_ >= out_.size()) {
        // Given to libvterm already (a read of the copy settles it): its
        // last change tells.
        if (!XtermWaits()) return false;
        emulator_.CursorColumn(before, columns);
        if (columns < 5 || before != columns - 2) return false;
        wideWaitsAt_ = delivered_;
        return true;
    }
    ColumnBeforeLastGraphic(before, columns);
    Flush();
    int after = 0;
    emulator_.CursorColumn(after, columns);
    // (On four columns a character that wrapped first also leaves the
    // cursor in the column before the last.)
    if (columns < 5 || before != columns - 2 || after != columns - 2) return false;
    wideWaitsAt_ = delivered_;
    return true;
}

// ESC 7 (and CSI s): what the guard keeps with the cursor.
void CopyGuard::SaveCursor() {
    savedSets_[0] = sets_[0];
    savedSets_[1] = sets_[1];
    savedShifted_ = shifted_;
    savedOrigin_ = origin_;
    savedGlyphSinceMove_ = glyphSinceMove_;
    savedWait_[alternate_] = XtermWaits() ? 1 : 0;
}

// ESC 8 (and CSI u), given to libvterm as ESC 8.
void CopyGuard::RestoreCursor() {
    sets_[0] = savedSets_[0];
    sets_[1] = savedSets_[1];
    shifted_ = savedShifted_;
    out_ += "\x1b" "8";
    RestoreOrigin();
    RestoreWait();
}

// After a cursor restore: xterm takes back whether it waited to wrap with
// the cursor. libvterm keeps its own wait where the cursor does not move
// and ends it where it does: it is made to wait again, or the wait ended.
// tmux takes back no wait: its cursor, beyond the last cell when saved
// waiting, comes back in the last column (libvterm's, after a wide
// character there, on its left half).
void CopyGuard::RestoreWait() {
    glyphSinceMove_ = savedGlyphSinceMove_;
    glyphLast_ = false;
    if (leftRightMargins_) return;
    const int8_t saved = savedWait_[alternate_];
    if (CurrentTerminalProfile().multiplexer) {
        if (saved == 1) {
            Flush();
            int column = 0;
            int columns = 0;
            emulator_.CursorColumn(column, columns);
            if (column == columns - 2) out_ += '\t';
        }
        if (saved != -1 || !glyphSinceMove_) EndWait();
        return;
    }
    if (saved == 1) {
        WaitAgain();
    } else if (saved == 0 || !glyphSinceMove_) {
        EndWait();
    }
}

// xterm waits to wrap: the last glyph reached the last column and nothing
// since moved the cursor. Asked of libvterm, whose cursor DECAWM off may
// have taken from a wide character's left half to its right (see AfterCsi).
bool CopyGuard::XtermWaits() {
    if (!glyphLast_ || leftRightMargins_) return false;
    Flush();
    return emulator_.GlyphEndsTheLine() || (!autowrap_ && lastWide_ && emulator_.GlyphEndsTheLine(true));
}

// libvterm waits to wrap again only after a glyph written into the last
// column: the cell under its cursor is written again.
void CopyGuard::WaitAgain() {
    Flush();
    const int width = emulator_.AppendCellAgain(out_);
    Flush();
    if (width == 0) return;
    if (width == 2) wideWaitsAt_ = delivered_;
    mayWait_ = glyphSinceMove_ = glyphLast_ = true;
}

// Ends libvterm's wait to wrap (kept where its cursor does not move) where
// xterm's ended, the cursor left where it is.
void CopyGuard::EndWait() {
    Flush();
    int column = 0;
    int columns = 0;
    emulator_.CursorColumn(column, columns);
    if (column == columns - 1) {
        StepInPlace();
    } else if (column == columns - 2) {
        // (Waiting after a wide character: a tab to the last column and a
        // backspace end it where the cursor was.)
        out_ += "\t\b";
    }
}

// A byte that cannot continue or start a character: what was read so far
// shows nothing, as in tmux (xterm shows U+FFFD).
void CopyGuard::Invalid() {
    utf8Need_ = 0;
    utf8Have_ = 0;
    lastCharacter_ = 0;
}

void CopyGuard::Utf8(uint8_t byte) {
    if (utf8Need_ != 0) {
        // The second byte's range decides overlong forms and surrogates.
        const bool second = utf8Have_ == 1;
        uint8_t low = 0x80;
        uint8_t high = 0xBF;
        if (second) {
            const uint8_t lead = static_cast<uint8_t>(utf8Bytes_[0]);
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        }
        if (byte < low || byte > high) {
            Invalid();
            Step(byte);   // this byte starts afresh
            return;
        }
        utf8Bytes_[utf8Have_++] = static_cast<char>(byte);
        codePoint_ = (codePoint_ << 6) | (byte & 0x3F);
        if (utf8Have_ < utf8Need_) return;
        utf8Need_ = 0;
        const char32_t before = lastCharacter_;
        lastCharacter_ = 0;
        // C1 controls written in UTF-8 show nothing, nor does a wide
        // character on a screen one column wide (libvterm would write past
        // the line).
        if (codePoint_ >= 0x80 && codePoint_ < 0xA0) return;
        if (codePoint_ >= 0x1100 && emulator_.Columns() < 2 &&
            (CharacterWidth(codePoint_) == 2 || CombinesOnlyAtAWritesStart(codePoint_)))
            return;
        // A combining mark is held back with the character it combines
        // with. One that libvterm takes as a mark only at the start of a
        // write gets a write of its own.
        const bool combines = lastGraphicEnd_ == out_.size() && codePoint_ >= 0x300 && CharacterWidth(codePoint_) == 0;
        if (CombinesOnlyAtAWritesStart(codePoint_)) Flush();
        if (!combines && !autowrap_ && !BeforeGlyphWithoutWrap(CharacterWidth(codePoint_) == 2)) return;
        if (!combines || out_.empty()) lastGraphic_ = out_.size();
        if (!combines) lastWide_ = CharacterWidth(codePoint_) == 2;
        out_.append(utf8Bytes_, utf8Have_);
        lastGraphicEnd_ = out_.size();
        mayWait_ = glyphSinceMove_ = glyphLast_ = true;
        // (xterm's REP repeats the character before a mark, without it.)
        lastCharacter_ = CharacterWidth(codePoint_) != 0 ? codePoint_ : before == 0 ? 0 : before | markFollowed;
        return;
    }
    utf8Bytes_[0] = static_cast<char>(byte);
    utf8Have_ = 1;
    size_t length = 0;
    if (Utf8Lead(byte, length, codePoint_)) {
        utf8Need_ = static_cast<uint8_t>(length);
    } else {
        Invalid();   // a stray continuation byte or no lead byte at all
    }
}

void CopyGuard::EscapeByte(uint8_t byte) {
    if (byte < 0x20) {
        Control(byte);   // a control acts inside the sequence
        return;
    }
    if (byte == 0x7F) return;   // DEL is ignored inside the sequence
    if (byte < 0x30) {
        if (escIntermediateCount_ < 2) {
            escIntermediates_[escIntermediateCount_++] = static_cast<char>(byte);
        } else {
            escTooLong_ = true;
        }
        return;
    }
    state_ = ground;
    if (byte >= 0x80) {
        Step(byte);   // not a sequence after all
        return;
    }
    if (escIntermediateCount_ == 0) {
        switch (byte) {
        case '[':
            state_ = csi;
            leader_ = 0;
            paramCount_ = 0;
            csiIntermediateCount_ = 0;
            csiInvalid_ = false;
            afterIntermediate_ = false;
            return;
        case ']':
        case 'P':
            lastCharacter_ = 0;
            out_ += static_cast<char>(ESC);
            out_ += static_cast<char>(byte);
            StartString(passed);
            return;
        case 'X':
        case '^':
        case '_':
            lastCharacter_ = 0;
            StartString(dropped);
            return;
        case '\\':
            lastCharacter_ = 0;
            return;   // a lone string terminator
        default:
            break;
        }
    }
    lastCharacter_ = 0;
    if (escTooLong_) return;
    if (escIntermediateCount_ > 0) {
        // Character set designations are followed here. Of the other
        // sequences with intermediates libvterm takes DECALN; with others
        // it may go wrong (with "[" it starts a CSI, and "ESC # [ 0 b"
        // hangs it). xterm ignores what it does not know.
        const size_t set = std::string_view("()").find(escIntermediates_[0]);
        if (escIntermediateCount_ == 1 && set != std::string_view::npos) {
            // National sets are not shown by xterm (in UTF-8) or tmux: ASCII.
            sets_[set] = byte == '0' ? '0' : 'B';
            return;
        }
        if (!(escIntermediateCount_ == 1 && escIntermediates_[0] == '#' && byte == '8')) return;
        glyphLast_ = false;
    } else {
        switch (byte) {
        case 'c':
            ResetSets();
            origin_ = savedOrigin_ = leftRightMargins_ = false;
            autowrap_ = true;
            glyphSinceMove_ = savedGlyphSinceMove_ = glyphLast_ = alternate_ = false;
            savedWait_[0] = savedWait_[1] = 0;
            break;
        case '7':
            SaveCursor();
            break;
        case '8':
            RestoreCursor();
            return;
        case 'D':
        case 'M':
            // IND and RI from the last column, where xterm's cursor is after
            // a wide character there.
            if (mayWait_ && WaitsAfterAWideCharacter()) out_ += '\t';
            glyphSinceMove_ = glyphLast_ = false;
            break;
        case 'E':
            glyphSinceMove_ = glyphLast_ = false;
            break;
        case 'H':
            if (mayWait_ && WaitsAfterAWideCharacter()) {
                SetTabStopInTheLastColumn("\x1bH");
                return;
            }
            break;
        case 'n': case 'o': case '|': case '}': case '~': case 'N': case 'O':
            return;   // G2 and G3 are not followed: their shifts show nothing
        default:
            break;
        }
    }
    out_ += static_cast<char>(ESC);
    out_.append(escIntermediates_, static_cast<size_t>(escIntermediateCount_));
    out_ += static_cast<char>(byte);
    // libvterm keeps the reverse screen over a reset; xterm and tmux do not.
    if (escIntermediateCount_ == 0 && byte == 'c') out_ += "\x1b[?5l";
    if (escIntermediateCount_ == 0 && mayWait_ && (byte == 'D' || byte == 'E' || byte == 'M')) StopWaiting(true);
}

// After a cursor restore libvterm has had: the saved origin mode, as xterm
// restores it. Setting the mode moves libvterm's cursor home, so the
// restore is given again.
void CopyGuard::RestoreOrigin() {
    if (origin_ == savedOrigin_) return;
    origin_ = savedOrigin_;
    out_ += origin_ ? "\x1b[?6h\x1b" "8" : "\x1b[?6l\x1b" "8";
}

void CopyGuard::ResetSets() {
    sets_[0] = sets_[1] = savedSets_[0] = savedSets_[1] = 'B';
    shifted_ = savedShifted_ = 0;
}

void CopyGuard::StartString(StringKind kind) {
    state_ = string;
    stringKind_ = kind;
}

void CopyGuard::EndString(bool closeForEmulator) {
    if (stringKind_ == passed && closeForEmulator) out_ += "\x1b\\";
    stringKind_ = passed;
}

void CopyGuard::CsiByte(uint8_t byte) {
    if (byte < 0x20) {
        Control(byte);
        return;
    }
    if (byte >= 0x80) {
        state_ = ground;   // not a sequence after all
        Step(byte);
        return;
    }
    if (byte == 0x7F) return;
    if (byte >= 0x40) {
        const bool ignored = state_ == csiIgnore || csiInvalid_;
        state_ = ground;
        lastCharacter_ = ignored || byte != 'b' ? 0 : lastCharacter_;
        if (!ignored) {
            const int before = BeforeCsi(byte);
            if (before < 0) return;
            CsiDispatch(byte);
            AfterCsi(byte, before);
        }
        return;
    }
    if (state_ == csiIgnore) return;
    if (byte < 0x30) {
        if (csiIntermediateCount_ < 2) {
            csiIntermediates_[csiIntermediateCount_++] = static_cast<char>(byte);
        } else {
            csiInvalid_ = true;
        }
        afterIntermediate_ = true;
        return;
    }
    // Parameter bytes after an intermediate, a second leader or a leader
    // after the parameters make the sequence one that xterm and tmux ignore.
    if (afterIntermediate_) {
        state_ = csiIgnore;
        return;
    }
    if (byte >= 0x3C) {
        if (leader_ != 0 || paramCount_ != 0) {
            state_ = csiIgnore;
            return;
        }
        leader_ = byte;
        return;
    }
    if (paramCount_ == 0) {
        paramCount_ = 1;
        params_[0] = 0;
        present_[0] = false;
        subParameter_[0] = false;
    }
    if (byte == ';' || byte == ':') {
        if (paramCount_ == maxParameters) return;
        params_[paramCount_] = 0;
        present_[paramCount_] = false;
        subParameter_[paramCount_] = byte == ':';
        ++paramCount_;
        return;
    }
    int32_t& p = params_[paramCount_ - 1];
    p = std::min(paramLimit, p * 10 + (byte - '0'));
    present_[paramCount_ - 1] = true;
}

// A DEC private mode among the parameters of the sequence being dispatched.
bool CopyGuard::HasMode(int32_t mode) const {
    for (int k = 0; k < paramCount_ && k < maxParameters; ++k) {
        if (present_[k] && !subParameter_[k] && params_[k] == mode) return true;
    }
    return false;
}

// Before a CSI. After a wide character in the last two cells xterm's cursor
// is in the last column and libvterm's on the character's left half: before
// a sequence that acts at the cursor libvterm's is put in the last column
// too, its wait ended (as xterm's is by the sequence). CHT and CBT leave
// xterm's waiting cursor where it is, still waiting: they are left out.
// Before DECAWM, a cursor save or a screen switch: whether xterm waits (1)
// after a wide character (2), and DECAWM (4), for AfterCsi. -1: the
// sequence is left out.
int CopyGuard::BeforeCsi(uint8_t final) {
    if (csiIntermediateCount_ != 0) return 0;
    if (leader_ == '?' && (final == 'h' || final == 'l')) {
        if (!HasMode(7) && !HasMode(1047) && !HasMode(1048) && !HasMode(1049)) return 0;
        const int autowrap = autowrap_ ? 4 : 0;
        if (!XtermWaits()) return autowrap;
        return autowrap | (mayWait_ && WaitsAfterAWideCharacter() ? 3 : 1);
    }
    if (!mayWait_) return 0;
    const bool erase = leader_ == '?' && (final == 'J' || final == 'K');
    if (leader_ != 0 && !erase) return 0;
    if (!erase && (final == 'I' || final == 'Z')) return XtermWaits() ? -1 : 0;
    if (!erase && final == 'g' && (paramCount_ == 0 || params_[0] == 0) && WaitsAfterAWideCharacter()) {
        SetTabStopInTheLastColumn("\x1b[g");
        return -1;
    }
    if ((erase || StartsFromTheColumn(final)) && WaitsAfterAWideCharacter()) out_ += '\t';
    return 0;
}

// HTS or TBC (`sequence`) while waiting to wrap after a wide character in
// the last two cells: xterm sets or clears the tab stop of the last column,
// where its cursor is, and goes on waiting. libvterm's cursor is taken
// there and back, then made to wait again.
void CopyGuard::SetTabStopInTheLastColumn(const char* sequence) {
    out_ += '\t';
    out_ += sequence;
    out_ += '\b';
    WaitAgain();
}

// After a CSI (`before` from BeforeCsi).
void CopyGuard::AfterCsi(uint8_t final, int before) {
    if (csiIntermediateCount_ != 0) return;
    if (leader_ == '?' && (final == 'h' || final == 'l')) {
        const bool set = final == 'h';
        const bool wrapped = (before & 4) != 0;
        const bool wide = (before & 2) != 0;
        before &= 1;
        for (int k = 0; k < paramCount_ && k < maxParameters; ++k) {
            if (!present_[k] || subParameter_[k]) continue;
            switch (params_[k]) {
            case 7:
                if (set && before != 0 && !wrapped && CurrentTerminalProfile().multiplexer &&
                    !waitedAtAutowrapOff_) {
                    // tmux keeps no wait for a glyph written with DECAWM
                    // off: its cursor is in the last column, libvterm's
                    // after a wide character on its left half.
                    Flush();
                    int column = 0;
                    int columns = 0;
                    emulator_.CursorColumn(column, columns);
                    if (column == columns - 2) out_ += '\t';
                } else if (set && before != 0 && !wrapped) {
                    // xterm waited all along; libvterm, which never waits
                    // with DECAWM off, is made to.
                    WaitAgain();
                } else if (!set && before != 0 && wrapped) {
                    // (tmux's cursor stays beyond the last cell: it goes
                    // on waiting once DECAWM is on again.)
                    waitedAtAutowrapOff_ = true;
                    // xterm no longer wraps: libvterm's wait ends, its
                    // cursor in the last column, as xterm's.
                    if (wide) {
                        out_ += '\t';
                    } else {
                        StepInPlace();
                    }
                }
                break;
            case 1048:
                if (set) {
                    savedWait_[alternate_] = before != 0 ? 1 : 0;
                } else {
                    RestoreWait();
                }
                break;
            case 1049:
                if (set) {
                    // Saved, then the screen cleared: xterm no longer waits.
                    savedWait_[0] = before != 0 ? 1 : 0;
                    alternate_ = true;
                    if (wide) {
                        out_ += '\t';
                    } else if (before != 0) {
                        StepInPlace();
                    }
                    glyphLast_ = false;
                } else {
                    alternate_ = false;
                    RestoreWait();
                }
                break;
            case 1047:
                if (!set && alternate_) {
                    // The screen left is cleared: xterm no longer waits.
                    if (wide) {
                        out_ += '\t';
                    } else if (before != 0) {
                        StepInPlace();
                    }
                    glyphLast_ = false;
                }
                alternate_ = set;
                break;
            case 47:
                alternate_ = set;
                break;
            default:
                break;
            }
        }
        return;
    }
    const bool plain = leader_ == 0;
    if (plain && (ActsAtTheCursor(final) || final == 'r')) glyphLast_ = false;
    if (leader_ == '?' && (final == 'J' || final == 'K')) glyphLast_ = false;
    // (tmux, whose cursor stays beyond the last cell, is not followed here.)
    if (CurrentTerminalProfile().multiplexer) return;
    if (plain && (final == 'L' || final == 'M') && !leftRightMargins_) {
        // IL and DL put xterm's cursor in the first column; libvterm's stays.
        out_ += '\r';
        mayWait_ = glyphSinceMove_ = glyphLast_ = false;
        return;
    }
    // Erasing from or to the cursor (but to the line's end, which the
    // filter follows, DECSEL's aside) and ICH end xterm's wait; libvterm
    // goes on waiting.
    const bool eraseLine = final == 'K' && (leader_ == '?' || (paramCount_ > 0 && params_[0] != 0));
    if (mayWait_ && (plain || leader_ == '?') && (final == 'J' || eraseLine || (plain && final == '@'))) {
        StopWaiting(true);
    }
}

// With DECAWM off xterm writes a glyph after a wide character that ended
// the line into the last column, where its cursor stayed (libvterm's is on
// the character's left half), and leaves out a wide character that starts
// in the last column (libvterm would wrap it). False: the glyph is left out.
bool CopyGuard::BeforeGlyphWithoutWrap(bool wide) {
    waitedAtAutowrapOff_ = false;
    if (leftRightMargins_) return true;
    int column = 0;
    int columns = 0;
    if (lastWide_ && XtermWaits()) {
        emulator_.CursorColumn(column, columns);
        if (column == columns - 2) out_ += '\t';
    }
    if (!wide) return true;
    Flush();
    emulator_.CursorColumn(column, columns);
    return column != columns - 1 || columns < 2;
}

// Parameters [first, end) of the sequence being dispatched, as one CSI.
void CopyGuard::EmitCsi(int first, int end, uint8_t final) {
    out_ += "\x1b[";
    if (leader_ != 0) out_ += static_cast<char>(leader_);
    for (int i = first; i < end; ++i) {
        if (i > first) out_ += subParameter_[i] ? ':' : ';';
        if (present_[i]) out_ += std::to_string(params_[i]);
    }
    out_.append(csiIntermediates_, static_cast<size_t>(csiIntermediateCount_));
    out_ += static_cast<char>(final);
}

void CopyGuard::CsiDispatch(uint8_t final) {
    const bool plain = leader_ == 0 && csiIntermediateCount_ == 0;
    if (plain && final == 'b') {
        Repeat();
        return;
    }
    // The character sets go with the cursor (SCOSC, SCORC) and DECSTR.
    // libvterm takes CSI s as DECSLRM even without left and right margins
    // (it homes the cursor) and CSI u as nothing: it is given ESC 7 and
    // ESC 8, which xterm takes CSI s and CSI u as.
    if (plain && final == 's' && paramCount_ == 0) {
        if (!leftRightMargins_) {
            SaveCursor();
            out_ += "\x1b" "7";
            return;
        }
        savedSets_[0] = sets_[0];
        savedSets_[1] = sets_[1];
        savedShifted_ = shifted_;
    } else if (plain && final == 'u' && paramCount_ == 0) {
        RestoreCursor();
        return;
    } else if (leader_ == 0 && csiIntermediateCount_ == 1 && csiIntermediates_[0] == '!' && final == 'p') {
        const bool waited = XtermWaits();
        sets_[0] = sets_[1] = 'B';
        shifted_ = 0;
        // libvterm takes DECSTR as nothing: what xterm resets is given
        // explicitly, the cursor kept where it is around it. xterm goes
        // on waiting to wrap; libvterm's wait ends with the moves.
        origin_ = leftRightMargins_ = false;
        autowrap_ = true;
        out_ += "\x1b[!p\x1b" "7\x1b[?6l\x1b[?69l\x1b[r\x1b[4l\x1b[?7h\x1b" "8\x1b[?25h\x1b[0m";
        if (waited) WaitAgain();
        return;
    }
    if (leader_ == '?' && csiIntermediateCount_ == 0 && (final == 'h' || final == 'l')) {
        for (int k = 0; k < paramCount_ && k < maxParameters; ++k) {
            if (!present_[k] || subParameter_[k]) continue;
            if (params_[k] == 6) origin_ = final == 'h';
            if (params_[k] == 69) leftRightMargins_ = final == 'h';
            if (params_[k] == 7) autowrap_ = final == 'h';
            // xterm keeps a saved cursor for each screen: whether a glyph
            // came since a move is not known after a switch.
            if (params_[k] == 47 || params_[k] == 1047 || params_[k] == 1048 || params_[k] == 1049)
                glyphSinceMove_ = savedGlyphSinceMove_ = true;
        }
    }
    if (plain && (final == 'H' || final == 'f')) glyphSinceMove_ = false;
    if (plain && final == 'r') {
        // DECSTBM as xterm takes it (libvterm resets the margins where
        // xterm ignores them, and takes a bottom of 0 as 0).
        const int32_t rows = emulator_.Rows();
        const int32_t top = paramCount_ > 0 && params_[0] > 0 ? params_[0] : 1;
        const int32_t bottom = paramCount_ > 1 && params_[1] > 0 ? std::min(params_[1], rows) : rows;
        if (top >= bottom) return;
        out_ += "\x1b[" + std::to_string(top) + ";" + std::to_string(bottom) + "r";
        return;
    }
    if ((final == 'h' || final == 'l') && csiIntermediateCount_ == 0 && paramCount_ > 1) {
        // libvterm takes the first mode of a list alone: each is given so.
        for (int k = 0; k < paramCount_; ++k) {
            if (present_[k] && !subParameter_[k]) EmitCsi(k, k + 1, final);
        }
        return;
    }
    if (paramCount_ <= maxArguments) {
        EmitCsi(0, paramCount_, final);
        return;
    }
    if (plain && final == 'm') {
        // SGR in pieces of whole attributes: a parameter with its
        // sub-parameters, or 38/48/58 with the 5;N or 2;R;G;B after it.
        int start = 0;
        int i = 0;
        while (i < paramCount_) {
            int next = i + 1;
            while (next < paramCount_ && subParameter_[next]) ++next;
            if (next == i + 1 && IsColourIntroducer(params_[i]) && next < paramCount_ && !subParameter_[next]) {
                const int32_t kind = params_[next];
                const int length = kind == 5 ? 3 : kind == 2 ? 5 : 1;
                next = std::min(paramCount_, i + length);
            }
            if (next - i > maxArguments) {
                // One attribute longer than libvterm takes: left out.
                if (i > start) EmitCsi(start, i, final);
                start = next;
            } else if (next - start > maxArguments) {
                EmitCsi(start, i, final);
                start = i;
            }
            i = next;
        }
        if (start < paramCount_) EmitCsi(start, paramCount_, final);
        return;
    }
    EmitCsi(0, maxArguments, final);
}

// REP: the character written just before, as xterm writes it: as many
// times as asked, as any text (a mark after it left out). tmux writes only
// an ASCII one, and not past the end of the line (nothing while waiting to
// wrap: its cursor is then beyond the last cell). Neither repeats a REP.
void CopyGuard::Repeat() {
    const char32_t last = lastCharacter_;
    lastCharacter_ = 0;
    if (last == 0) return;
    const char32_t repeated = last & ~markFollowed;
    int32_t count = paramCount_ > 0 && present_[0] && params_[0] > 0 ? params_[0] : 1;
    Flush();
    int column = 0;
    int columns = 0;
    emulator_.CursorColumn(column, columns);
    if (CurrentTerminalProfile().multiplexer) {
        if (last >= 0x80) return;
        count = XtermWaits() ? 0 : std::min<int32_t>(count, std::max(0, columns - column));
    } else {
        // Past a few screenfuls a repeat shows what a shorter one that
        // stops at the same place in a line shows: every row has been
        // written over by then. (With left and right margins, whose width
        // is not followed here, it is cut there.)
        const int32_t perLine = std::max(1, columns / std::max(1, CharacterWidth(repeated)));
        const int32_t enough = (emulator_.Rows() + 2) * (leftRightMargins_ ? columns : perLine);
        if (leftRightMargins_) {
            count = std::min(count, enough);
        } else if (count > enough) {
            const int32_t least = enough - perLine + 1;
            count = least + (count - least) % perLine;
        }
    }
    if (repeated < 0x80) {
        for (int32_t i = 0; i < count; ++i) Character(static_cast<char>(repeated));
    } else {
        std::string bytes;
        AppendUtf8(bytes, repeated);
        for (int32_t i = 0; i < count; ++i) {
            for (const char byte : bytes) Utf8(static_cast<uint8_t>(byte));
        }
    }
    lastCharacter_ = 0;
}

namespace {

// A one-line libvterm that measures how far a character moves the cursor,
// in a write of its own after a space and in the same write.
class WidthProbe {
public:
    WidthProbe() : vt_(vterm_new(1, 8)) {
        vterm_set_utf8(vt_, 1);
        vterm_screen_reset(vterm_obtain_screen(vt_), 1);
        state_ = vterm_obtain_state(vt_);
    }
    ~WidthProbe() { vterm_free(vt_); }
    WidthProbe(const WidthProbe&) = delete;
    WidthProbe& operator=(const WidthProbe&) = delete;

    int Measure(char32_t character, bool ownWrite) {
        std::string bytes = "\r\x1b[K ";
        std::string glyph;
        AppendUtf8(glyph, character);
        if (ownWrite) {
            vterm_input_write(vt_, bytes.data(), bytes.size());
            vterm_input_write(vt_, glyph.data(), glyph.size());
        } else {
            bytes += glyph;
            vterm_input_write(vt_, bytes.data(), bytes.size());
        }
        VTermPos pos;
        vterm_state_get_cursorpos(state_, &pos);
        return std::clamp(pos.col - 1, 0, 2);
    }

private:
    VTerm* vt_;
    VTermState* state_;
};

// Bit 2: combines only at the start of a write (libvterm's tables
// disagree, as for U+302D); bits 0-1: the width.
// Blocks of wide characters with nothing else among them (CJK ideographs,
// Hangul syllables), each asked of libvterm once at both ends rather than
// character by character: text in them has thousands of characters.
struct WideBlock {
    char32_t first;
    char32_t last;
};
constexpr WideBlock wideBlocks[] = {{0x4E00, 0x9FFF}, {0xAC00, 0xD7A3}};

bool InWideBlock(char32_t character) {
    static const bool wide = [] {
        WidthProbe probe;
        for (const WideBlock& block : wideBlocks) {
            for (const char32_t end : {block.first, block.last}) {
                if (probe.Measure(end, true) != 2 || probe.Measure(end, false) != 2) return false;
            }
        }
        return true;
    }();
    for (const WideBlock& block : wideBlocks) {
        if (character >= block.first && character <= block.last) return wide;
    }
    return false;
}

// What libvterm said of the characters below U+30000, shared by every
// thread (the copy's and the relay's, which reads the copy at a wake-up):
// the info plus one, 0 for not asked yet. Only the pages of the blocks in
// use are ever touched.
constexpr char32_t sharedInfoEnd = 0x30000;
std::atomic<uint8_t> sharedInfo[sharedInfoEnd];

int GlyphInfo(char32_t character) {
    if (InWideBlock(character)) return 2;
    if (character < sharedInfoEnd) {
        const uint8_t seen = sharedInfo[character].load(std::memory_order_relaxed);
        if (seen != 0) return seen - 1;
    }
    thread_local WidthProbe probe;
    thread_local std::unordered_map<char32_t, int8_t> known;
    if (character >= sharedInfoEnd) {
        const auto found = known.find(character);
        if (found != known.end()) return found->second;
    }
    const int alone = probe.Measure(character, true);
    const int within = probe.Measure(character, false);
    const int info = alone == 0 && within != 0 ? 4 : within;
    if (character < sharedInfoEnd) {
        sharedInfo[character].store(static_cast<uint8_t>(info + 1), std::memory_order_relaxed);
    } else if (known.size() < 65536) {
        known.emplace(character, static_cast<int8_t>(info));
    }
    return info;
}

}  // namespace

int CharacterWidth(char32_t character) {
    if (character < 0x300 || character > 0x10FFFF) return 1;   // nothing below is wide or combining
    return GlyphInfo(character) & 3;
}

bool CombinesOnlyAtAWritesStart(char32_t character) {
    if (character < 0x300 || character > 0x10FFFF) return false;
    return (GlyphInfo(character) & 4) != 0;
}
