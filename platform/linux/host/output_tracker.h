// Follows the byte stream the hosted shell writes to the terminal: whether it
// stands at a boundary (no escape or control sequence and no UTF-8 character
// half written), which terminal modes it has left on, and whether the line
// just ended was plain text (for the screen copy's shortcut over scrolling
// output).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// The modes the pop-up's drawing depends on, or that are given back to the
// terminal when the program ends.
struct TerminalModes {
    bool applicationCursorKeys = false;   // DECCKM, ?1
    bool applicationKeypad = false;       // ESC =
    bool originMode = false;              // DECOM, ?6
    bool autoWrap = true;                 // DECAWM, ?7
    bool insertMode = false;              // IRM, 4
    bool reverseVideo = false;            // DECSCNM, ?5
    bool leftRightMargins = false;        // DECLRMM, ?69
    bool bracketedPaste = false;          // ?2004
    bool alternateScreen = false;         // ?47, ?1047, ?1049
    bool focusEvents = false;             // ?1004
    uint16_t mouseModes = 0;              // bit i: mouseModeNumbers[i] (terminal_sequences.h)
    int marginTop = 0;                    // DECSTBM as the terminal takes it; 0 for the whole screen
    int marginBottom = 0;
    char g0 = 'B';                        // designation of G0 and G1 (B: ASCII)
    char g1 = 'B';
    bool shiftOut = false;                // SO: G1 in use
};

class OutputTracker {
public:
    // Follows `bytes`, which were just relayed.
    void Feed(std::string_view bytes);
    // Follows bytes up to and including the next line feed, at most `size`.
    // Returns how many were taken; `lineEnded` tells whether the last was a
    // line feed.
    size_t FeedLine(const char* data, size_t size, bool& lineEnded);
    // The stream ends on a complete sequence and a complete character.
    bool AtBoundary() const { return state_ == ground && utf8Left_ == 0; }
    // The line that the last line feed ended was CR LF terminated and held
    // only text, tabs, backspaces, carriage returns, SGR sequences and
    // sequences that act on the cursor's row alone (erasing in the line,
    // moving along it, inserting, deleting and erasing characters).
    bool LastLineSimple() const { return lastLineSimple_; }
    // The last thing in the stream was a glyph, leaving aside what leaves a
    // cursor that waits to wrap waiting in xterm: SGR, most modes, cursor
    // saves, controls and sequences xterm ignores or that act elsewhere
    // (keypad, character sets, tab stops, reports).
    bool LastWasGlyph() const { return last_ == lastGlyph; }
    // The last thing in the stream, the same aside, was a cursor restore (ESC 8,
    // CSI u, CSI ? 1048 l or CSI ? 1049 l), which takes back whether the
    // cursor waited to wrap, or a REP, which may leave it waiting.
    bool LastWasRestoreOrRepeat() const { return last_ == lastRestoreOrRepeat; }
    // The alternate screen has been switched to at least once.
    bool AlternateScreenUsed() const { return alternateScreenUsed_; }
    // The scrolling region is the whole screen of `rows` rows, without
    // left and right margins.
    bool FullScreenScrolling(int rows) const;
    const TerminalModes& Modes() const { return modes_; }
    // The screen's height, for the scrolling margins (0: not known).
    void SetRows(int rows) { rows_ = rows; }
    // The screen was resized: as xterm and tmux do, the scrolling margins
    // cover the whole screen again.
    void Resized(int rows) {
        rows_ = rows;
        modes_.marginTop = 0;
        modes_.marginBottom = 0;
    }

private:
    enum State : uint8_t { ground, escape, escapeIntermediate, csi, text, textEscape };
    void Step(uint8_t byte);
    void Control(uint8_t byte);
    void EscapeDispatch(uint8_t final);
    void CsiDispatch(uint8_t final);
    void SetPrivateMode(int mode, bool on);
    // The CSI sequence just read, with this final, leaves a cursor that
    // waits to wrap waiting.
    bool KeepsWrapPending(uint8_t final) const;
    // A CSI sequence with this final restores a saved cursor or is a REP.
    bool RestoresOrRepeats(uint8_t final) const;
    void Reset(bool hard);

    static constexpr int maxParams = 30;   // as xterm and the copy's guard keep them
    State state_ = ground;
    uint8_t utf8Left_ = 0;
    bool afterC2_ = false;        // 0xC2 lead byte: a C1 control may follow
    bool lineSimple_ = true;
    bool lastWasCr_ = false;
    bool lastLineSimple_ = false;
    enum Last : uint8_t { lastOther, lastGlyph, lastRestoreOrRepeat };
    Last last_ = lastOther;
    bool alternateScreenUsed_ = false;
    uint8_t csiPrefix_ = 0;       // '?', '>', '<', '=' or 0
    uint8_t intermediate_ = 0;    // the last intermediate byte, 0 if none
    bool csiSimple_ = true;       // only digits, ';' and ':' so far
    bool csiIgnored_ = false;     // malformed: xterm, tmux and the copy ignore it
    uint8_t intermediateCount_ = 0;
    int paramCount_ = 0;
    int params_[maxParams] = {};
    TerminalModes modes_;
    TerminalModes saved_;         // what ESC 7 keeps of the modes
    int rows_ = 0;
};
