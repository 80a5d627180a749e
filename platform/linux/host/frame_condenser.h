// Condenses the output of full-screen programs for the screen copy: screens
// repainted over. Bytes are held from an absolute cursor move on; once every
// row has been written over since that move (each row from its first column
// to its end, or erased whole, or the screen erased) without anything moving
// cells about, nothing held before that move can still be seen: it is
// dropped, and only what it left behind that is not cells (the pen, the
// scrolling margins, the cursor's visibility) is kept for the emulator,
// held before the move. Only text,
// controls that move the cursor and CSI sequences that act on cells, the
// cursor, the pen and the margins are held; anything else gives everything
// held to the emulator first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class FrameCondenser {
public:
    // Where the bytes go, in order.
    using Sink = void (*)(void* user, const char* data, size_t size);
    // With `acceptSgr`, only SGR sequences whose parameters it accepts are
    // held, and only ASCII text (for bytes no filter has read yet). It is
    // given the bytes between "ESC [" and the final byte (`stop`). It is
    // asked about the sequences of digits and semicolons that hold a number
    // of `asks` (bit n: n; a number from 64 on is in no set), and about
    // those of any other form: it accepts the others.
    using AcceptSgr = bool (*)(const char* parameters, const char* stop);
    static constexpr uint64_t everyNumber = ~uint64_t{0};
    // With `beforeCut`, told when everything before the cut's move is
    // dropped, before its replay is held (what came before these bytes is
    // then as unseen as what is dropped here).
    using BeforeCut = void (*)(void* user);
    FrameCondenser(Sink sink, void* user, AcceptSgr acceptSgr = nullptr, uint64_t asks = everyNumber,
                   BeforeCut beforeCut = nullptr)
        : sink_(sink), user_(user), acceptSgr_(acceptSgr), asks_(asks), beforeCut_(beforeCut) {}
    // With `colours`, an SGR sequence that starts with a number of
    // `colours.starts` starts with a colour: the number after it is the
    // colour's kind, and a kind written as one digit k has
    // `colours.arguments[k]` more; none of these is a number asked about.
    struct Colours {
        uint64_t starts;
        uint8_t arguments[10];
    };
    FrameCondenser(Sink sink, void* user, AcceptSgr acceptSgr, uint64_t asks, BeforeCut beforeCut,
                   const Colours& colours)
        : sink_(sink), user_(user), acceptSgr_(acceptSgr), asks_(asks), beforeCut_(beforeCut), colours_(colours) {}

    // Takes bytes that start on a sequence boundary (when nothing is held)
    // for a screen of `rows` x `columns`.
    void Feed(const char* data, size_t size, int rows, int columns);
    // Everything held goes to the sink.
    void Flush();
    // Everything held has been written over: it is dropped, and only what
    // it left that is not cells (the scrolling margins, the cursor's
    // visibility, the pen) is held in its place (nothing changes when that
    // is all it holds).
    void DropHeld();
    bool Holding() const { return held_.size() > start_; }
    // What is held stops between characters and sequences.
    bool BetweenSequences() const { return !unfinished_; }
    std::string_view Held() const { return std::string_view(held_).substr(start_); }
    // Whether the cursor waits to wrap after what was fed: 1 or 0, or -1
    // when the held bytes do not tell (Flush, then ask the emulator).
    int PendingWrap() const;

private:
    struct Numbers;
    struct Csi;
    struct PlainCsi;
    static size_t ReadCsi(const char* bytes, size_t start, size_t end, Csi& csi);
    static bool ReadPlainCsi(const char* bytes, size_t start, const Colours& colours, PlainCsi& csi, size_t& final);
    void Unsafe();
    void Text(size_t count);
    void Dispatch(size_t start, size_t end, const Csi& csi);
    // These two give false when they gave everything to the sink.
    bool Act(size_t start, size_t end, char final, const PlainCsi& csi);
    bool Pen(size_t start, size_t end, bool ask, bool resets);
    bool Accepted(size_t start, size_t end) const;
    void WritePen(size_t upTo);
    void Cover(int row);
    void CoverAll();
    void ResetCoverage();
    void Cut();
    void Forget();
    void Compact();

    Sink sink_;
    void* user_;
    AcceptSgr acceptSgr_;
    uint64_t asks_;
    BeforeCut beforeCut_;
    Colours colours_{};
    int rows_ = 0;
    int columns_ = 0;
    std::string held_;   // what is held is held_ from start_ on
    size_t start_ = 0;
    // The held bytes end inside a sequence, the one at sequenceStart_ (it is
    // read again from there when more comes).
    bool unfinished_ = false;
    size_t sequenceStart_ = 0;
    // The cut: where the absolute move is in held_, what the bytes before
    // it left of the pen, margins and cursor mode then, and the rows written
    // over since.
    static constexpr size_t none = static_cast<size_t>(-1);
    size_t candidate_ = none;
    std::string pen_, margins_, cursorMode_;
    // The SGR sequences held from penFrom_ on are not in pen_ yet (WritePen
    // appends them); pen_ is penSize_ long with them.
    size_t penFrom_ = 0;
    size_t penSize_ = 0;
    std::string penAtCandidate_, marginsAtCandidate_, cursorModeAtCandidate_;
    std::vector<uint8_t> covered_;
    int coveredCount_ = 0;
    // The cursor, when known (-1 not); column == columns_: a wrap waits.
    int row_ = -1;
    int column_ = -1;
    bool fromRowStart_ = false;   // the row written since its first column
    bool onlyLeft_ = false;       // all it holds is what DropHeld left
};
