// The stage between the hosted programs' output and the libvterm behind the
// screen copy: it hands libvterm only what libvterm takes safely, in the
// form xterm and tmux show it. Parameters are read as xterm reads them
// (thirty kept) and clamped; sequences are at most 16 parameters and
// sub-parameters (a longer SGR is split, any other cut), and a mode list
// is given a mode at a time (libvterm takes only the first). REP is
// expanded here (as xterm does, or as tmux does behind a multiplexer;
// bounded), malformed sequences and SOS, PM and APC strings are dropped, the DEC line drawing set is mapped here
// (libvterm stays in UTF-8), UTF-8 characters reach libvterm whole even when
// split across writes, bytes that are not UTF-8 are left out (as tmux
// does), and a reset also turns the reverse screen off. libvterm's cursor
// waits to wrap where xterm's does (after a glyph in the last column, over
// cursor restores, screen switches and DECAWM) and stands where xterm's
// stands after a wide character in the last two cells. The relay's bytes to
// the real terminal never pass through here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class CopyGuard {
public:
    // What the guard needs of the emulator behind it.
    class Emulator {
    public:
        virtual void Deliver(const char* data, size_t size) = 0;
        // The cursor's column (0-based) and the line's width, once every
        // byte given to Deliver has been taken.
        virtual void CursorColumn(int& column, int& columns) = 0;
        virtual int Columns() = 0;
        virtual int Rows() = 0;
        // The last change made was a glyph under the cursor that reaches
        // the line's last column (the cursor stays on a wide one's left
        // half; with `rightHalf`, it is on a wide one's right half). An
        // emulator that cannot tell says no.
        virtual bool GlyphEndsTheLine(bool rightHalf = false) {
            (void)rightHalf;
            return false;
        }
        // Bytes that write the cell under the cursor (a wide one when the
        // cursor is on its right half) again as it is, in its own pen, the
        // pen put back after: with auto-wrap on the emulator then waits to
        // wrap after it. The cell's width; 0: nothing given.
        virtual int AppendCellAgain(std::string& out) {
            (void)out;
            return 0;
        }

    protected:
        ~Emulator() = default;
    };

    explicit CopyGuard(Emulator& emulator) : emulator_(emulator) {}
    CopyGuard(const CopyGuard&) = delete;
    CopyGuard& operator=(const CopyGuard&) = delete;

    // Guards `size` bytes and gives what is safe to the emulator; a sequence
    // or character left open waits for the next bytes, and so does the last
    // character written (a combining mark may follow).
    void Feed(const char* data, size_t size);
    // Gives the emulator the character held back, before it is read.
    void Settle();
    // libvterm was resized past the guard (after Settle).
    void Resized();
    // A character is held back.
    bool Holding() const;
    // xterm's cursor waits to wrap, as far as the guard follows it: the
    // last glyph reached the last column or a cursor restore took back a
    // wait, and nothing since moved the cursor (with DECAWM off too).
    bool Waits() { return XtermWaits(); }

    static constexpr int maxArguments = 16;   // libvterm's CSI_ARGS_MAX
    // xterm's: a separator after these is ignored, and the digits after it
    // go on in the last one.
    static constexpr int maxParameters = 30;

private:
    enum State : uint8_t { ground, escape, csi, csiIgnore, string, stringEscape };
    enum StringKind : uint8_t { passed, dropped };

    void Step(uint8_t byte);
    void Ground(uint8_t byte);
    void Character(char ascii);
    void Control(uint8_t byte);
    void StopWaiting(bool lineFeed);
    bool WaitsAfterAWideCharacter();
    void ColumnBeforeLastGraphic(int& column, int& columns);
    void StepInPlace();
    bool XtermWaits();
    void WaitAgain();
    void EndWait();
    bool BeforeGlyphWithoutWrap(bool wide);
    void SetTabStopInTheLastColumn(const char* sequence);
    bool HasMode(int32_t mode) const;
    int BeforeCsi(uint8_t final);
    void AfterCsi(uint8_t final, int before);
    void SaveCursor();
    void RestoreCursor();
    void RestoreWait();
    void ResetSets();
    void RestoreOrigin();
    void Utf8(uint8_t byte);
    void Invalid();
    void EscapeByte(uint8_t byte);
    void CsiByte(uint8_t byte);
    void CsiDispatch(uint8_t final);
    void EmitCsi(int first, int end, uint8_t final);
    void Repeat();
    void StartString(StringKind kind);
    void EndString(bool closeForEmulator);
    void Flush();

    Emulator& emulator_;
    std::string out_;
    State state_ = ground;

    // A UTF-8 character being read.
    char32_t codePoint_ = 0;
    uint8_t utf8Have_ = 0;
    uint8_t utf8Need_ = 0;
    char utf8Bytes_[4] = {};

    // An escape sequence.
    char escIntermediates_[2] = {};
    int escIntermediateCount_ = 0;
    bool escTooLong_ = false;

    // A CSI sequence.
    uint8_t leader_ = 0;
    int paramCount_ = 0;          // parameters seen, sub-parameters included
    int32_t params_[maxParameters] = {};
    bool present_[maxParameters] = {};
    bool subParameter_[maxParameters] = {};   // follows a ':'
    char csiIntermediates_[2] = {};
    int csiIntermediateCount_ = 0;
    bool csiInvalid_ = false;
    bool afterIntermediate_ = false;

    // G0 and G1 ('B' ASCII, '0' DEC line drawing) and which is in
    // use, with what ESC 7 keeps of them.
    char sets_[2] = {'B', 'B'};
    int shifted_ = 0;
    char savedSets_[2] = {'B', 'B'};
    int savedShifted_ = 0;
    // Origin mode, which libvterm keeps over ESC 8 and CSI u where xterm
    // takes the one ESC 7 and CSI s saved; left and right margins (CSI s
    // then sets them).
    bool origin_ = false;
    bool savedOrigin_ = false;
    bool leftRightMargins_ = false;

    StringKind stringKind_ = passed;
    size_t lastGraphic_ = 0;                  // where the last character starts in out_
    size_t lastGraphicEnd_ = std::string::npos;   // out_'s size just after it; else npos
    // The character written just before, for REP (with markFollowed: a
    // combining mark after it); 0: none.
    char32_t lastCharacter_ = 0;
    static constexpr char32_t markFollowed = 0x80000000;
    bool mayWait_ = false;        // a glyph went to libvterm since a line feed or carriage return
    bool lastWide_ = false;       // the last character is a wide one
    size_t delivered_ = 0;        // bytes given to the emulator so far
    // Where (delivered_ and out_'s size) libvterm was last found waiting
    // to wrap after a wide character, with nothing given it since; else npos.
    size_t wideWaitsAt_ = std::string::npos;
    // A glyph went to libvterm since the cursor was last put somewhere (a
    // return, line feed, backspace or CUP) so that xterm may wait to wrap;
    // what ESC 7 and CSI s keep of it. Not known at first.
    bool glyphSinceMove_ = true;
    bool savedGlyphSinceMove_ = true;
    bool autowrap_ = true;
    // xterm waited when DECAWM went off, and no glyph came since.
    bool waitedAtAutowrapOff_ = false;
    // Nothing since the last glyph moved the cursor or ended a wait: xterm
    // waits when that glyph reached the last column, whatever DECAWM (it
    // wraps only with DECAWM on).
    bool glyphLast_ = false;
    // Whether xterm waited when the cursor was saved, on the normal and
    // the alternate screen (xterm keeps a saved cursor for each): -1 not
    // known.
    int8_t savedWait_[2] = {-1, -1};
    bool alternate_ = false;   // on the alternate screen
};

// The number of cells libvterm gives `character` when it is written: 2 for a
// wide character, 0 for a combining mark, else 1.
int CharacterWidth(char32_t character);
// libvterm takes `character` as a combining mark only at the start of a
// write (elsewhere as a character of its own).
bool CombinesOnlyAtAWritesStart(char32_t character);
