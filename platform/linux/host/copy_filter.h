// Rewrites the hosted shell's output before the screen copy's emulator
// (libvterm 0.1.4) sees it, so that the copy shows what the real terminal
// shows where libvterm reads a sequence otherwise:
// - an 8-bit terminal: C1 bytes 0x80-0x9F as their ESC forms, 0xA0-0xFF as
//   the Latin-1 characters they show; in tmux, bytes that are no UTF-8
//   left out, as tmux leaves them out;
// - national character sets (ESC ( A and the like), which xterm in UTF-8 and
//   tmux ignore, as ASCII;
// - SGR colours in the colon form (38:2::R:G:B, 38:5:N) in the semicolon
//   form;
// - DECCOLM, which tmux takes as clearing the screen and xterm ignores;
// - DECSED and DECSEL, which tmux ignores;
// - erasing or deleting at the last column while the cursor waits to wrap:
//   xterm erases the cell and stops waiting, tmux leaves both alone;
// - the screen switches of ?47 and ?1047, around which the copy is told to
//   show the screen the terminal shows (libvterm ignores ?47, and clears
//   the alternate screen on entering it).
// What libvterm does not keep of a cell (dim, concealed, overline, dotted
// and dashed underlines, the underline colour, combining marks beyond its
// five), the font and whether DECSCA protects it are kept beside it: each different set of these extras gets one of
// nine slots, and the cell carries the slot's number in libvterm's font
// attribute (SGR 11-19), which follows the cell through scrolling, erasing
// and the alternate screen as the pen does. The real terminal still gets
// every byte unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// A combining mark, as the filter counts them for a cell (libvterm keeps
// five after the character).
constexpr bool IsCombiningMark(char32_t c) {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x1AB0 && c <= 0x1AFF) || (c >= 0x1DC0 && c <= 0x1DFF) ||
           (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE20 && c <= 0xFE2F);
}
constexpr int marksLibvtermKeeps = 5;

// What a cell shows beyond libvterm's attributes.
struct CellExtras {
    bool dim = false;
    bool concealed = false;
    bool overline = false;
    uint8_t underlineStyle = 0;   // 4 dotted, 5 dashed; 0: as libvterm keeps it
    std::string underlineColour;  // its SGR parameters as given ("58;5;196"), "" for none
    uint8_t font = 0;             // SGR 10 + font (libvterm's font attribute names the slot)
    std::string marks;            // combining marks beyond libvterm's, as UTF-8
    // Written under DECSCA 1: erased by DECSED and DECSEL only when written
    // again (libvterm keeps this too, but does not tell).
    bool protectedCell = false;
    bool operator==(const CellExtras&) const = default;
    bool None() const {
        return !dim && !concealed && !overline && underlineStyle == 0 && underlineColour.empty() && font == 0 &&
               marks.empty() && !protectedCell;
    }
    // The SGR parameters, each after a ';' (the protection is no SGR).
    std::string Sgr() const;
};

// What the filter asks of the copy; everything fed so far is in it then.
class CopyView {
public:
    virtual ~CopyView() = default;
    // The copy's cursor waits to wrap.
    virtual bool PendingWrap() = 0;
    // The extras slot of the copy's pen.
    virtual int PenSlot() = 0;
    // Bit n: some cell of the copy (or its pen) has slot n.
    virtual uint16_t SlotsInUse() = 0;
    // Before and after the filter hands on a switch of screens alone
    // (`mode` 47 or 1047, set or reset), everything before it in the copy:
    // the copy is to show the screen the terminal shows after it, with the
    // cells the terminal keeps there.
    virtual void BeforeScreenSwitch(int mode, bool set) {
        (void)mode;
        (void)set;
    }
    virtual void AfterScreenSwitch(int mode, bool set) {
        (void)mode;
        (void)set;
    }
};

class CopyFilter {
public:
    static constexpr int slotCount = 10;   // slot 0: no extras

    // `eightBit`: the terminal is not UTF-8. `multiplexer`: it is tmux or
    // screen, else it behaves as xterm.
    CopyFilter(bool eightBit, bool multiplexer);

    using Emit = std::function<void(std::string_view)>;
    void Feed(std::string_view bytes, const Emit& emit, CopyView& view);
    // No escape sequence or character is held back, half read.
    bool InGround() const { return state_ == ground && utf8_.empty() && heldMarks_.empty(); }
    // The extras of a slot (a font number libvterm keeps).
    const CellExtras& Extras(int slot) const;
    // Between feeds, after a flood: the buffers' spare room given back.
    void ReleaseSpare() {
        out_.shrink_to_fit();
        sequence_.shrink_to_fit();
    }

private:
    enum State : unsigned char { ground, escape, designate, csi, csiOverlong, text, textEscape };
    void Step(unsigned char byte);
    void Ground(unsigned char byte);
    size_t Text(std::string_view bytes, size_t at);
    void Character(std::string_view bytes, char32_t character);
    void EndMarks() {
        if (!heldMarks_.empty()) PlaceMarks();
    }
    void PlaceMarks();
    // The cell's text, taken out of the bytes being fed when it is there.
    std::string& Cell() {
        if (cellIn_ != nullptr) cellText_.assign(cellIn_, cellInSize_);
        cellIn_ = nullptr;
        return cellText_;
    }
    bool CellEmpty() const { return cellIn_ == nullptr && cellText_.empty(); }
    void ClearCell() {
        cellIn_ = nullptr;
        cellText_.clear();
    }
    // What is rewritten collects in out_; what passes as it is stays in the
    // bytes being fed (passed_, after out_) until written out.
    void FlushOut();
    void Sync();
    void Pass(std::string_view bytes);
    void Put(std::string_view bytes);
    void Write(std::string_view bytes);
    // xterm keeps this many parameters of a control sequence: a separator
    // after the last is ignored, and the digits after it go on in it.
    static constexpr size_t parametersMost = 30;
    void DispatchCsi(std::string_view sequence);
    // A sequence that may have more parameters than xterm keeps.
    void DispatchLongCsi(std::string_view sequence);
    void PrivateModes(std::string_view sequence, std::string_view body, char final);
    // SGR parameters as plain numbers, and the sequence of them rewritten.
    static constexpr size_t sgrMost = parametersMost;
    static const char* PlainNumbers(const char* p, const char* limit, unsigned* groups, size_t& count);
    void PlainSgr(std::string_view sequence, const unsigned* groups, size_t count);
    // The SGR parameters libvterm is to see; false when none is left.
    bool RewriteSgr(std::string_view parameters, std::string& rewritten);
    // The extras of the copy's pen.
    CellExtras PenExtras();
    int SlotFor(const CellExtras& extras);
    // DECSCA (`protect` for 1): the pen's slot follows it.
    void Protect(bool protect);
    // After libvterm took a saved pen back: its DECSCA follows the pen's
    // slot, as xterm takes DECSCA back with the cursor.
    void ProtectAsThePen();
    // An SGR reset keeps the pen's protection.
    bool PenProtected() { return protectionSeen_ && PenExtras().protectedCell; }

    bool eightBit_;
    bool multiplexer_;
    State state_ = ground;
    std::string out_;        // rewritten bytes not yet emitted
    std::string_view passed_;   // bytes fed, passed on as they are after out_
    std::string_view input_;    // the bytes being fed
    std::string sequence_;   // the escape or control sequence being read
    std::string utf8_;       // a UTF-8 character begun
    size_t utf8Length_ = 0;  // its length
    int marksInCell_ = 0;    // combining marks after the last glyph
    std::string heldMarks_;  // those beyond libvterm's five, not yet given to it
    std::string cellMarks_;  // all of the cell's marks beyond libvterm's five
    std::string cellText_;   // the cell's character and the marks libvterm keeps,
    const char* cellIn_ = nullptr;   // or, when set, these bytes of the ones being fed
    size_t cellInSize_ = 0;
    bool cellWide_ = false;
    std::array<CellExtras, slotCount> slots_{};
    uint16_t slotsGiven_ = 0;         // bit n: slot n holds extras
    uint16_t otherScreenSlots_ = 0;   // slots of the screen (main or alternate) not shown
    bool protectionSeen_ = false;     // a DECSCA 1 came: SGR resets are rewritten
    const Emit* emit_ = nullptr;
    CopyView* view_ = nullptr;
};
