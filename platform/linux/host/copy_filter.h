// Rewrites the hosted shell's output before the screen copy's emulator
// (libvterm 0.1.4) sees it, so that the copy shows what the real terminal
// shows where libvterm reads a sequence otherwise:
// - an 8-bit terminal: C1 bytes 0x80-0x9F as their ESC forms, 0xA0-0xFF as
//   the Latin-1 characters they show;
// - national character sets (ESC ( A and the like), which xterm in UTF-8 and
//   tmux ignore, as ASCII;
// - SGR colours in the colon form (38:2::R:G:B, 38:5:N) in the semicolon
//   form; the underline colour (58, 59), which libvterm would read as other
//   attributes, left out;
// - DECCOLM, which tmux takes as clearing the screen and xterm ignores;
// - erasing or deleting at the last column while the cursor waits to wrap:
//   xterm erases the cell and stops waiting, tmux leaves both alone.
// The real terminal still gets every byte unchanged.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

class CopyFilter {
public:
    // `eightBit`: the terminal is not UTF-8. `multiplexer`: it is tmux or
    // screen, else it behaves as xterm.
    CopyFilter(bool eightBit, bool multiplexer);

    // Everything fed so far is in the copy when `pendingWrap` is called; it
    // tells whether the copy's cursor waits to wrap.
    using Emit = std::function<void(std::string_view)>;
    using PendingWrap = std::function<bool()>;
    void Feed(std::string_view bytes, const Emit& emit, const PendingWrap& pendingWrap);
    // No escape sequence is held back, half read.
    bool InGround() const { return state_ == ground; }

private:
    enum State : unsigned char { ground, escape, designate, csi, csiOverlong, text, textEscape };
    void Step(unsigned char byte);
    void FlushOut();
    void DispatchCsi();
    // The SGR parameters libvterm is to see; false when none is left.
    static bool RewriteSgr(std::string_view parameters, std::string& rewritten);

    bool eightBit_;
    bool multiplexer_;
    State state_ = ground;
    std::string out_;       // rewritten bytes not yet emitted
    std::string sequence_;  // the escape or control sequence being read
    const Emit* emit_ = nullptr;
    const PendingWrap* pendingWrap_ = nullptr;
};
