// libvterm behind the screen copy, fed on the copy's own thread (see
// copy_feeder.h); whatever reads the copy first waits for it to catch up.
// What can no longer be seen is condensed before libvterm takes it:
// - Bulk scrolling text: once the cursor stands at the bottom of a
//   whole-screen scrolling region at the start of a line, complete plain
//   lines (CR LF terminated, only text and SGR) are held back; when more
//   than a screenful is held, the oldest line is dropped and only its pen
//   reaches libvterm, since every row it wrote scrolls off before the held
//   lines are done. Once lines are held, the plain lines that follow (no
//   extras in them, none in use) are held as they come, before the filter
//   and the tracker read them: only the last screenful and a line of them
//   is ever read, and of the others only their SGR sequences.
// - One long run of printable ASCII and SGR that wraps on in a whole-screen
//   scrolling region: once the run holds more than two screenfuls and two
//   rows, all but the last screenful and row of it is dropped; libvterm
//   gets the dropped part's pen and the cursor placed where the dropped
//   text left it (on the bottom row), because the text kept wraps through
//   every row again. Once a run goes on from one batch to the next, what
//   continues it (no extras in it, none in use) is held as it comes, before
//   the filter and the tracker read it, and cut the same way.
// Anything else releases what is held.
#include "platform/linux/host/screen_copy.h"

#include <vterm.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/console.h"
#include "platform/linux/host/copy_feeder.h"
#include "platform/linux/host/frame_condenser.h"
#include "platform/linux/host/pen_fold.h"
#include "platform/linux/host/sgr_font.h"
#include "platform/linux/host/sgr_extras_scan.h"
#include "platform/linux/pc_colours.h"
#include "platform/linux/host/copy_filter.h"
#include "platform/linux/host/copy_guard.h"
#include "platform/linux/host/text_scan.h"
#include "platform/linux/host/utf8_blocks.h"
#include "platform/linux/host/utf8_text.h"
#include "platform/linux/terminal/cp437.h"
#include "platform/linux/terminal/terminal_profile.h"
#include "platform/linux/terminal_sequences.h"

namespace {

constexpr uint32_t wideRightHalf = 0xFFFFFFFF;
constexpr size_t longestHeldLine = 64 * 1024;
// How far the copy may fall behind the terminal, in bytes: catching up
// at a wake-up takes well under a millisecond.
constexpr size_t copyBacklog = 64 * 1024;
constexpr size_t inputPiece = 4096;
constexpr size_t feedPiece = 4096;
constexpr size_t notAscii = static_cast<size_t>(-1);
// The pen of a run or of plain lines dropped unread is folded once it is
// this long, and given to the filter (what is held unread read from there
// on) when folding leaves it longer than the other.
constexpr size_t foldRawPenAt = 1024;
constexpr size_t longestRawPen = 4096;

// The printable ASCII characters in [data, data + size), which holds only
// them and whole SGR sequences; else notAscii.
size_t AsciiGlyphs(const char* data, size_t size) {
    size_t glyphs = 0;
    size_t i = 0;
    while (i < size) {
        const uint8_t byte = static_cast<uint8_t>(data[i]);
        if (byte >= 0x20 && byte < 0x7F) {
            ++glyphs;
            ++i;
            continue;
        }
        if (byte != 0x1B || i + 1 >= size || data[i + 1] != '[') return notAscii;
        i += 2;
        while (i < size && ((data[i] >= '0' && data[i] <= '9') || data[i] == ';' || data[i] == ':')) ++i;
        if (i >= size || data[i] != 'm') return notAscii;
        ++i;
    }
    return glyphs;
}

// The columns written by [data, data + size), which holds only printable
// ASCII and whole CSI sequences of parameter bytes, SGR and EL, from a
// row's start: its characters, less one for each EL (one where the cursor
// waits to wrap ends the wait, and the next character writes the last
// column again).
size_t GlyphsAmongSequences(const char* data, size_t size) {
    size_t sequences = 0;
    size_t erasures = 0;
    const char* const stop = data + size;
    const char* p = data;
    while ((p = static_cast<const char*>(std::memchr(p, 0x1B, static_cast<size_t>(stop - p)))) != nullptr) {
        const char* final = p + 2;
        while ((*final >= '0' && *final <= '9') || *final == ';' || *final == ':') ++final;
        sequences += static_cast<size_t>(final + 1 - p);
        erasures += *final == 'K' ? 1 : 0;
        p = final + 1;
    }
    const size_t glyphs = size - sequences;
    return glyphs - std::min(glyphs, erasures);
}

// The SGR sequence [escape, final] starts from the default pen: ESC [ m,
// ESC [ 0 m, ESC [ ; ... and ESC [ 0 ; ...
bool ResetsThePen(const char* escape, const char* final) {
    const char* first = escape + 2;
    return first == final || *first == ';' || (*first == '0' && (first + 1 == final || first[1] == ';'));
}

// The end of the CSI sequence of digits, ';' and ':' at `escape` (its final
// byte), or `stop` when it does not end before it.
const char* CsiFinal(const char* escape, const char* stop) {
    const char* final = escape + 2;
    while (final < stop && ((*final >= '0' && *final <= '9') || *final == ';' || *final == ':')) ++final;
    return final;
}

void AppendPenOf(const char* p, const char* stop, std::string& out) {
    // What comes before the last SGR that resets the pen does not count.
    for (const char* back = stop; back > p;) {
        const char* escape = static_cast<const char*>(memrchr(p, 0x1B, static_cast<size_t>(back - p)));
        if (escape == nullptr) break;
        const char* final = CsiFinal(escape, stop);
        if (final < stop && *final == 'm' && ResetsThePen(escape, final)) {
            out.clear();
            p = escape;
            break;
        }
        back = escape;
    }
    while ((p = static_cast<const char*>(std::memchr(p, 0x1B, static_cast<size_t>(stop - p)))) != nullptr) {
        const char* final = CsiFinal(p, stop);
        if (final >= stop) break;
        if (*final == 'm') {
            if (ResetsThePen(p, final)) out.clear();
            out.append(p, static_cast<size_t>(final + 1 - p));
        }
        p = final + 1;
    }
}

// Whether the SGR parameters [p, stop) (all of them parameter bytes,
// `stop` on the final byte) cannot give a cell extras when no extras are in
// use.
bool SgrMakesNoExtras(const char* p, const char* stop) {
    const SgrScan scan = ScanSgrParameters(p);
    return scan.final == stop && scan.noExtras;
}

// How the plain line that starts at `at` stands in `bytes`: whole (it
// ends at `end`, after its CR LF), unfinished (so far plain; `boundary`:
// the bytes stop between characters and sequences) or not plain. A plain
// line holds text (ASCII and whole, valid UTF-8 characters, no C1 control,
// fewer combining marks in a row than libvterm keeps), tabs, backspaces,
// bells, carriage returns, SGR and the CSI sequences that act on the
// cursor's row alone, ends with CR LF, and gives no cell extras.
struct PlainLine {
    enum Kind : uint8_t { whole, unfinished, notPlain };
    Kind kind = notPlain;
    size_t end = 0;
    bool boundary = false;
    // A whole line of ASCII text that moves the cursor only by writing:
    // how many columns it writes (else `unknownWidth`).
    size_t width = 0;
};
constexpr size_t unknownWidth = static_cast<size_t>(-1);

// The rows a whole plain line fills at least, from the first column of a
// row: as many as its text wraps to when autowrap is on, else one.
size_t RowsOfLine(const PlainLine& line, int columns, bool autoWrap) {
    if (!autoWrap || line.width == unknownWidth || line.width == 0 || columns <= 0) return 1;
    const size_t width = static_cast<size_t>(columns);
    return (line.width + width - 1) / width;
}

// The line from `at` in the `size` bytes at `data`, which are followed by
// a null or end with a line feed.
PlainLine ScanPlainLine(const char* data, size_t size, size_t at) {
    const auto stop = [&](bool boundary) {
        // Longer than a held line may be: not held.
        if (size - at > longestHeldLine) return PlainLine{};
        return PlainLine{PlainLine::unfinished, size, boundary};
    };
    int marks = 0;
    size_t width = 0;
    size_t widthUnknown = 0;   // unknownWidth once it is (all bits set)
    // Sequences that end a wait to wrap: the next character writes the
    // last column again, a column less each.
    size_t waitsEnded = 0;
    size_t i = at;
    while (i < size) {
        uint8_t byte = static_cast<uint8_t>(data[i]);
        if (static_cast<uint8_t>(byte - 0x20) < 0x5F) {
            marks = 0;
            const size_t end = PrintableAsciiEnd(data, i + 1, size);
            width += end - i;
            i = end;
            if (i == size) break;
            byte = static_cast<uint8_t>(data[i]);
        }
        if (byte >= 0x80) {
            // Text with UTF-8 in it, up to the next control: its characters'
            // widths stay unknown here (wide, narrow or none).
            widthUnknown = unknownWidth;
            const TextRun run = Utf8TextEnd(data, i, size, marks);
            if (run.stop == TextStop::invalid) return PlainLine{};
            if (run.stop == TextStop::cut) return stop(false);
            i = run.end;
            continue;
        }
        if (byte == 0x1B) {
            // (The null after the bytes, or their last line feed, ends
            // what is read here at the latest.)
            if (data[i + 1] != '[') return i + 1 == size ? stop(false) : PlainLine{};
            // One pass over the parameters: where they end, and what they
            // may give as SGR.
            const SgrScan parameters = ScanSgrParameters(data + i + 2);
            const char* final = parameters.final;
            if (final == data + size) return stop(false);
            if (*final == 'm') {
                if (!parameters.noExtras) return PlainLine{};
                i = static_cast<size_t>(final - data) + 1;
                continue;
            }
            switch (*final) {
            case 'K': case 'X': case 'P': case '@':
                ++waitsEnded;
                break;
            case 'C': case 'D': case 'G':
                widthUnknown = unknownWidth;
                break;
            default:
                return PlainLine{};
            }
            i = static_cast<size_t>(final - data) + 1;
            continue;
        }
        if (byte == '\n') {
            if (i == at || data[i - 1] != '\r' || i + 1 - at > longestHeldLine) return PlainLine{};
            return PlainLine{PlainLine::whole, i + 1, true, (width - std::min(width, waitsEnded)) | widthUnknown};
        }
        if (byte != '\r' && byte != '\t' && byte != '\b' && byte != 0x07) return PlainLine{};
        // A carriage return that ends the line moves nothing that counts.
        if (byte != 0x07 && !(byte == '\r' && i + 1 < size && data[i + 1] == '\n')) widthUnknown = unknownWidth;
        ++i;
    }
    return stop(true);
}

PlainLine ScanPlainLine(const std::string& bytes, size_t at) { return ScanPlainLine(bytes.data(), bytes.size(), at); }

TerminalColour ColourOf(const VTermColor& colour) {
    if (VTERM_COLOR_IS_DEFAULT_FG(&colour)) return TerminalColour{TerminalColour::defaultForeground};
    if (VTERM_COLOR_IS_DEFAULT_BG(&colour)) return TerminalColour{TerminalColour::defaultBackground};
    if (VTERM_COLOR_IS_INDEXED(&colour)) return TerminalColour{TerminalColour::indexed, colour.indexed.idx};
    return TerminalColour{TerminalColour::rgb, 0, colour.rgb.red, colour.rgb.green, colour.rgb.blue};
}

bool IsPlainColour(const TerminalColour& colour) {
    return colour.kind != TerminalColour::rgb && (colour.kind != TerminalColour::indexed || colour.index < 8);
}

SgrPen::Underline UnderlineOf(int underline) {
    switch (underline) {
    case VTERM_UNDERLINE_SINGLE: return SgrPen::singleUnderline;
    case VTERM_UNDERLINE_DOUBLE: return SgrPen::doubleUnderline;
    case VTERM_UNDERLINE_CURLY: return SgrPen::curlyUnderline;
    default: return SgrPen::noUnderline;
    }
}

SgrPen PenOfCell(const VTermScreenCell& cell) {
    SgrPen pen;
    pen.bold = cell.attrs.bold;
    pen.italic = cell.attrs.italic;
    pen.blink = cell.attrs.blink;
    pen.reverse = cell.attrs.reverse;
    pen.strike = cell.attrs.strike;
    pen.underline = UnderlineOf(cell.attrs.underline);
    // The font attribute carries the extras' slot here (terminals show no
    // fonts; the stream's SGR 10-19 do not reach libvterm).
    pen.fg = ColourOf(cell.fg);
    pen.bg = ColourOf(cell.bg);
    return pen;
}

// A pen as SGR for libvterm, which takes 16 parameters a sequence: the
// background in a sequence of its own.
void AppendPenInPieces(std::string& out, SgrPen pen) {
    const TerminalColour background = pen.bg;
    pen.bg = TerminalColour{TerminalColour::defaultBackground};
    AppendPenSgr(out, pen);
    if (background.kind == TerminalColour::defaultBackground) return;
    SgrPen only;
    only.bg = background;
    std::string piece;
    AppendPenSgr(piece, only);   // ESC [ 0 ; ... m
    out += "\x1b[";
    out.append(piece, 4);
}

std::string PenSgr(const SgrPen& pen) {
    std::string out;
    AppendPenSgr(out, pen);
    return out;
}

void DiscardOutput(const char*, size_t, void*) {}

// Folds the pen of what is dropped unread once it is long; false when it
// stays longer than may be held.
bool FoldHeldPen(std::string& pen) {
    if (pen.size() > foldRawPenAt) pen = FoldedPen(pen);
    return pen.size() <= longestRawPen;
}

// A held run's SGR sequences: where each ends in the run's bytes and how
// many characters come before it, so that the run's front can be dropped
// at any character without reading it again.
class RunSgrs {
public:
    void Add(size_t end, size_t printed) { sgrs_.push_back(Sgr{end, printed}); }
    void Clear() { sgrs_.clear(); }
    // The byte just after the `chars`-th character (the run holds text and
    // these sequences, and starts on a character or one of them).
    size_t After(size_t chars) const {
        const auto later = std::partition_point(sgrs_.begin(), sgrs_.end(), [chars](const Sgr& s) { return s.printed < chars; });
        if (later == sgrs_.begin()) return chars;
        const Sgr& last = *(later - 1);
        return last.end + (chars - last.printed);
    }
    // The run's bytes before `at`, just after the `chars`-th character, are
    // gone.
    void Drop(size_t at, size_t chars) {
        const auto kept = std::partition_point(sgrs_.begin(), sgrs_.end(), [at](const Sgr& s) { return s.end <= at; });
        sgrs_.erase(sgrs_.begin(), kept);
        for (Sgr& s : sgrs_) {
            s.end -= at;
            s.printed -= chars;
        }
    }

private:
    struct Sgr {
        size_t end;
        size_t printed;
    };
    std::vector<Sgr> sgrs_;
};

// The SGR numbers that may give extras, as bits: an SGR sequence without
// any of them gives none, whatever colours it sets.
constexpr uint64_t extrasNumbers = [] {
    uint64_t bits = 0;
    for (int n = 0; n < sgr_extras::numbersBelow; ++n) bits |= uint64_t{sgr_extras::GivesExtras(n)} << n;
    return bits;
}();

// The numbers that start a colour, and how many numbers each kind of
// colour takes (none of them gives extras).
constexpr FrameCondenser::Colours extrasColours = [] {
    FrameCondenser::Colours colours{};
    for (int n = 0; n < sgr_extras::numbersBelow; ++n) colours.starts |= uint64_t{sgr_extras::StartsColour(n)} << n;
    for (int kind = 0; kind < 10; ++kind) colours.arguments[kind] = static_cast<uint8_t>(sgr_extras::ColourArguments(kind));
    return colours;
}();

}  // namespace

struct ScreenCopy::Impl final : CopyGuard::Emulator, CopyView {
    Impl() : guard(*this) {}

    VTerm* vt = nullptr;
    VTermScreen* screen = nullptr;
    VTermState* state = nullptr;
    int rows = 0;
    int columns = 0;
    bool condense = true;
    OutputTracker tracker;
    CopyGuard guard;   // everything for libvterm goes through it
    bool cursorVisible = true;
    bool reverseScreen = false;   // DECSCNM, which libvterm folds into every cell it reads
    // The inner program's cursor when ModeResets was taken (resetting the
    // origin mode moves the cursor).
    bool haveInnerCursor = false;
    VTermPos innerCursor{0, 0};
    bool innerPendingWrap = false;
    bool innerProtected = false;   // and whether its pen protected (DECSCA)

    // Held-back plain lines: `held` from `heldStart`, each line ending at
    // the offsets in `lineEnds`, then the line being written.
    bool holding = false;
    std::string held;
    size_t heldStart = 0;
    std::deque<size_t> lineEnds;
    std::string penOfDropped;   // SGR sequences for libvterm in place of dropped text
    // Plain lines held before the filter, unread: `raw` from `rawStart`,
    // whole lines ending at `rawEnds`, then the start of the next one
    // (`rawBoundary`: it stops between characters and sequences); the SGR
    // sequences of the unread lines dropped are `rawPen`.
    bool rawHolding = false;
    std::string raw;
    size_t rawStart = 0;
    struct RawLine {
        size_t end;
        size_t rows;   // at least
    };
    std::deque<RawLine> rawEnds;
    std::vector<RawLine> placed;   // whole lines read where they stand (see HoldRaw)
    std::string rawPen;
    bool rawBoundary = true;
    const bool eightBit = CurrentTerminalProfile().eightBit;

    // A run of printable ASCII and SGR held back: `run`, which starts where
    // the cursor stood in column `runColumn`, `runPrinted` characters.
    bool inRun = false;
    std::string run;
    int runColumn = 0;
    size_t runPrinted = 0;
    uint8_t runState = 0;   // 0 text, 1 after ESC, 2 in a CSI's parameters
    RunSgrs runSgrs;        // the run's SGR sequences
    // The run held on unread (see RunRaw): `rawRun`, `rawRunPrinted`
    // characters, its SGR sequences; the pen of what was dropped of it.
    bool rawRunning = false;
    std::string rawRun;
    size_t rawRunPrinted = 0;
    uint8_t rawRunState = 0;   // as runState
    SgrParameterScan rawRunSgr;   // the SGR being read
    RunSgrs rawRunSgrs;
    std::string rawRunPen;

    std::unique_ptr<CopyFeeder> feeder;
    bool alternateScreen = false;   // libvterm keeps a second screen
    bool showsAlternate = false;    // and shows it
    bool keepOnEntry = false;       // entering it keeps its cells
    FrameCondenser frames{&Impl::ToEmulator, this};
    // Whole screens repainted over, before the filter reads them (see Feed).
    FrameCondenser rawFrames{&Impl::FromRawFrames, this, &SgrMakesNoExtras, extrasNumbers, &Impl::BeforeRawCut,
                             extrasColours};
    static void FromRawFrames(void* self, const char* data, size_t size) {
        static_cast<Impl*>(self)->Filter(std::string_view(data, size));
    }
    // A repaint held unread covers the screen: what the condenser after the
    // filter holds (all of it older) is written over too (and what it
    // leaves that is no cells it holds on, for libvterm later).
    static void BeforeRawCut(void* self) { static_cast<Impl*>(self)->frames.DropHeld(); }

    static void Take(void* self, const char* data, size_t size) {
        static_cast<Impl*>(self)->Feed(std::string_view(data, size));
    }
    // After a flood, between batches: the spare room of what it grew.
    static void Release(void* self) {
        Impl& impl = *static_cast<Impl*>(self);
        for (std::string* buffer : {&impl.held, &impl.raw, &impl.run, &impl.rawRun}) buffer->shrink_to_fit();
        std::vector<RawLine>().swap(impl.placed);
        impl.filter.ReleaseSpare();
    }

    void Start(int startRows, int startColumns, bool condenseOutput, std::chrono::milliseconds stallLimit);

    // Nothing held, what is held unread included (on the thread that feeds;
    // never while the filter reads, which Settle serves).
    void SettleAll() {
        FlushRawRun();
        FlushRaw();
        rawFrames.Flush();
        Settle();
    }

    // Nothing held but what is held unread (on the thread that feeds).
    void Settle() {
        frames.Flush();
        ReleaseHeld();
        EndRun();
        guard.Settle();
    }

    CopyFilter filter{CurrentTerminalProfile().eightBit, CurrentTerminalProfile().multiplexer};
    // The cells of the last change libvterm made: after a glyph, whether it
    // reached the last column.
    VTermRect lastDamage{-1, -1, -1, -1};

    static int OnDamage(VTermRect rect, void* user) {
        static_cast<Impl*>(user)->lastDamage = rect;
        return 1;
    }

    // The cursor waits to wrap, with auto-wrap on. Asked while feeding.
    bool PendingWrap() override { return tracker.Modes().autoWrap && XtermWaits(); }

    // xterm's cursor waits to wrap (with DECAWM off too, where it writes
    // over the last cell but wraps once DECAWM is on again): the last thing
    // the stream did was to write a glyph into the last column (a REP's
    // too), or to restore a cursor saved waiting. A held run or held line
    // of ASCII text tells without being released.
    bool XtermWaits() {
        if (tracker.LastWasRestoreOrRepeat()) {
            Settle();
            return guard.Waits();
        }
        if (!tracker.LastWasGlyph()) return false;
        if (!tracker.Modes().autoWrap) {
            Settle();
            return guard.Waits();
        }
        if (inRun && runState == 0 && runPrinted > 0) {
            return (static_cast<size_t>(runColumn) + runPrinted) % static_cast<size_t>(columns) == 0;
        }
        if (holding) {
            // The line being written started in column 0.
            const size_t start = lineEnds.empty() ? heldStart : lineEnds.back();
            const size_t glyphs = AsciiGlyphs(held.data() + start, held.size() - start);
            if (glyphs != notAscii) return glyphs > 0 && glyphs % static_cast<size_t>(columns) == 0;
        }
        if (frames.Holding()) {
            const int known = frames.PendingWrap();
            if (known >= 0) return known == 1;
        }
        Settle();
        // (After a wide glyph libvterm's cursor stays on its left half.)
        return GlyphEndsTheLine();
    }

    static int OnTermProp(VTermProp prop, VTermValue* value, void* user) {
        Impl* self = static_cast<Impl*>(user);
        if (prop == VTERM_PROP_CURSORVISIBLE) self->cursorVisible = value->boolean != 0;
        if (prop == VTERM_PROP_REVERSE) self->reverseScreen = value->boolean != 0;
        if (prop == VTERM_PROP_ALTSCREEN) {
            // libvterm's screen has switched by now; refused, its state does
            // not clear the screen entered.
            self->showsAlternate = value->boolean != 0;
            if (value->boolean && self->keepOnEntry) return 0;
        }
        return 1;
    }

    // xterm switches screens on ?47 and ?1047h without clearing either
    // (libvterm ignores ?47 and clears on entering), and clears the
    // alternate screen on leaving it by ?1047l (libvterm keeps it).
    // tmux clears the alternate screen on entering it, unless there.
    void BeforeScreenSwitch(int mode, bool set) override {
        Settle();
        const bool multiplexer = CurrentTerminalProfile().multiplexer;
        keepOnEntry = set && (!multiplexer || showsAlternate);
        if (!multiplexer && !set && mode == 1047 && showsAlternate) ToLibvterm("\x1b[2J");
    }

    void AfterScreenSwitch(int mode, bool set) override {
        Settle();
        if (mode == 47 && set != showsAlternate) {
            EnableAlternateScreen();
            ToLibvterm(set ? "\x1b[?1047h" : "\x1b[?1047l");
        }
        keepOnEntry = false;
    }

    // Bytes straight to libvterm, the stream's last change left as it was.
    void ToLibvterm(std::string_view bytes) {
        const VTermRect damage = lastDamage;
        vterm_input_write(vt, bytes.data(), bytes.size());
        lastDamage = damage;
    }

    void EnableAlternateScreen() {
        if (alternateScreen) return;
        vterm_screen_enable_altscreen(screen, 1);
        alternateScreen = true;
    }

    // Bytes for libvterm, after what the frame condenser holds, through
    // the guard.
    void Input(const char* data, size_t size) {
        if (frames.Holding()) frames.Flush();
        Guarded(data, size);
    }

    void Guarded(const char* data, size_t size) {
        if (size > 0) guard.Feed(data, size);
    }

    static void ToEmulator(void* self, const char* data, size_t size) { static_cast<Impl*>(self)->Guarded(data, size); }

    // What the guard hands on, in pieces of whole characters: libvterm
    // keeps a piece's characters on the stack. The alternate screen's cells
    // are made when the stream (always followed ahead of libvterm) first
    // switches to it.
    void Deliver(const char* data, size_t size) override {
        if (!alternateScreen && tracker.AlternateScreenUsed()) EnableAlternateScreen();
        while (size > 0) {
            size_t piece = std::min(size, inputPiece);
            for (int back = 0; back < 3 && piece < size && piece > 1 && (static_cast<uint8_t>(data[piece]) & 0xC0) == 0x80;
                 ++back) {
                --piece;
            }
            vterm_input_write(vt, data, piece);
            data += piece;
            size -= piece;
        }
    }

    void CursorColumn(int& column, int& lineColumns) override {
        VTermPos pos;
        vterm_state_get_cursorpos(state, &pos);
        column = pos.col;
        lineColumns = columns;
    }
    int Columns() override { return columns; }
    int Rows() override { return rows; }

    bool GlyphEndsTheLine(bool rightHalf = false) override {
        if (lastDamage.end_col != columns) return false;
        VTermPos pos;
        vterm_state_get_cursorpos(state, &pos);
        if (rightHalf && lastDamage.start_col != --pos.col) return false;
        return pos.col == lastDamage.start_col && pos.row == lastDamage.start_row && lastDamage.end_row == pos.row + 1;
    }

    int AppendCellAgain(std::string& bytes) override {
        VTermPos pos;
        vterm_state_get_cursorpos(state, &pos);
        VTermScreenCell cell = RawCell(pos.row, pos.col);
        if (cell.chars[0] == wideRightHalf && pos.col > 0 && RawCell(pos.row, pos.col - 1).width == 2) {
            cell = RawCell(pos.row, --pos.col);
        }
        if (cell.chars[0] == wideRightHalf) return 0;
        const bool wide = pos.col + 1 < columns && RawCell(pos.row, pos.col + 1).chars[0] == wideRightHalf;
        // (Only a cell that ends the line: elsewhere the cursor would move.)
        if (pos.col + (wide ? 2 : 1) != columns) return 0;
        if (reverseScreen) cell.attrs.reverse = !cell.attrs.reverse;
        SgrPen pen = PenOfCell(cell);
        pen.font = static_cast<uint8_t>(cell.attrs.font);
        bytes += "\x1b[" + std::to_string(pos.col + 1) + "G";
        AppendPenInPieces(bytes, pen);
        // The cell keeps its protection (libvterm's DECSCA follows the pen's).
        const bool protectedCell = Protected(cell);
        const bool protectedPen = PenProtected();
        if (protectedCell != protectedPen) bytes += protectedCell ? "\x1b[1\"q" : "\x1b[0\"q";
        for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) {
            AppendUtf8(bytes, static_cast<char32_t>(cell.chars[k]));
        }
        // An erased cell is written as a blank and erased again in its pen
        // (libvterm goes on waiting over the erase).
        if (cell.chars[0] == 0) bytes += " \x1b[X";
        if (protectedCell != protectedPen) bytes += protectedPen ? "\x1b[1\"q" : "\x1b[0\"q";
        SgrPen now = StatePen();
        now.extra.clear();
        VTermValue font;
        vterm_state_get_penattr(state, VTERM_ATTR_FONT, &font);
        now.font = static_cast<uint8_t>(font.number);
        AppendPenInPieces(bytes, now);
        return wide ? 2 : 1;
    }

    void ReleaseHeld() {
        if (!holding) return;
        Input(held.data() + heldStart, held.size() - heldStart);
        holding = false;
        held.clear();
        heldStart = 0;
        lineEnds.clear();
    }

    // The oldest held line goes; its SGR sequences still set the pen.
    void DropOldest() {
        const size_t end = lineEnds.front();
        lineEnds.pop_front();
        penOfDropped.clear();
        AppendPenOf(held.data() + heldStart, held.data() + end, penOfDropped);
        Input(penOfDropped.data(), penOfDropped.size());
        heldStart = end;
        if (heldStart > longestHeldLine && heldStart * 2 > held.size()) {
            held.erase(0, heldStart);
            for (size_t& e : lineEnds) e -= heldStart;
            heldStart = 0;
        }
    }

    // Takes the bytes at the front that may belong to a run; counts its
    // characters. A sequence begun here that is no SGR is left for the
    // other paths whole.
    size_t ScanRun(const char* data, size_t size) {
        const size_t base = run.size();
        size_t i = 0;
        size_t sequence = begunEarlier;
        while (i < size) {
            const uint8_t byte = static_cast<uint8_t>(data[i]);
            if (runState == 0) {
                const size_t start = i;
                i = PrintableAsciiEnd(data, i, size);
                runPrinted += i - start;
                if (i == size || data[i] != 0x1B) break;
                runState = 1;
                sequence = i;
            } else if (runState == 1) {
                if (byte != '[') return GiveBack(sequence, i);
                runState = 2;
            } else if (byte == 'm') {
                runState = 0;
                runSgrs.Add(base + i + 1, runPrinted);
            } else if (!((byte >= '0' && byte <= '9') || byte == ';' || byte == ':')) {
                return GiveBack(sequence, i);
            }
            ++i;
        }
        return i;
    }

    // The run ends before the sequence at `sequence` when it began in these
    // bytes (one begun in earlier bytes is in the run already).
    size_t GiveBack(size_t sequence, size_t at) {
        runState = 0;
        return sequence == begunEarlier ? at : sequence;
    }
    static constexpr size_t begunEarlier = static_cast<size_t>(-1);

    // A run may start here: nothing is held, the stream stands on a
    // boundary, text wraps on in a whole-screen scrolling region and the
    // cursor is short of the last column (so no wrap is pending).
    void StartRun() {
        const TerminalModes& m = tracker.Modes();
        if (!condense || holding || !tracker.AtBoundary() || !m.autoWrap || m.insertMode ||
            !tracker.FullScreenScrolling(rows) || guard.Holding()) {
            return;
        }
        VTermPos pos;
        vterm_state_get_cursorpos(state, &pos);
        // libvterm may wait to wrap there, whatever the copy says (after a
        // wide glyph its cursor is on the glyph's left half, in the column
        // before the last).
        if (pos.col >= columns - 2) return;
        inRun = true;
        runColumn = pos.col;
        runPrinted = 0;
        runState = 0;
    }

    void EndRun() {
        if (!inRun) return;
        Input(run.data(), run.size());
        run.clear();
        runSgrs.Clear();
        inRun = false;
        runPrinted = 0;
        runState = 0;
    }

    // What a run keeps when its front is dropped: its last screenful and a
    // row. (A wrap the dropped text left pending would only scroll rows
    // that the kept text scrolls away anyway.)
    size_t RunKept() const { return static_cast<size_t>(rows) * static_cast<size_t>(columns) + static_cast<size_t>(columns); }

    // Drops the front of the run once it holds two of what it keeps.
    void CutRun() {
        const size_t keep = RunKept();
        if (runPrinted < 2 * keep) return;
        const size_t dropped = runPrinted - keep;
        const size_t at = runSgrs.After(dropped);
        penOfDropped.clear();
        AppendPenOf(run.data(), run.data() + at, penOfDropped);
        const int column = static_cast<int>((static_cast<size_t>(runColumn) + dropped) % static_cast<size_t>(columns));
        AppendCursorTo(penOfDropped, rows - 1, column);
        Input(penOfDropped.data(), penOfDropped.size());
        run.erase(0, at);
        runSgrs.Drop(at, dropped);
        runColumn = column;
        runPrinted -= dropped;
    }

    // While a run goes on, what continues it is held as it comes, before
    // the filter and the tracker read it: printable ASCII and SGR sequences
    // that give no extras, with no extras in use (the filter then changes
    // nothing it keeps but its last cell, and the tracker nothing but its
    // last glyph, both of which the text kept sets again). Of a long run
    // only the last screenful and a row is ever read, and of the rest only
    // its pen. Returns how many bytes continue the run.
    size_t RunRaw(std::string_view bytes) {
        rawRunning = true;
        const size_t taken = ScanRawRun(bytes.data(), bytes.size());
        rawRun.append(bytes.data(), taken);
        CutRawRun();
        return taken;
    }

    // A run may be held unread: one goes on, standing between characters
    // and sequences, with nothing else held and no extras in use.
    bool CanRunRaw() const {
        if (!inRun || runState != 0 || rawHolding || rawFrames.Holding() || eightBit || !filter.InGround() ||
            !tracker.AtBoundary()) {
            return false;
        }
        return !ExtrasHeld();
    }

    // As ScanRun, over bytes no filter has read: an SGR sequence continues
    // the run only when it gives no extras (read after the text dropped,
    // whose cells libvterm never gets, one could find a slot free that the
    // cells of every byte still use).
    size_t ScanRawRun(const char* data, size_t size) {
        const size_t base = rawRun.size();
        size_t i = 0;
        size_t sequence = begunEarlier;
        while (i < size) {
            if (rawRunState == 0) {
                const size_t start = i;
                i = PrintableAsciiEnd(data, i, size);
                rawRunPrinted += i - start;
                if (i == size || data[i] != 0x1B) return i;
                rawRunState = 1;
                sequence = i++;
                continue;
            }
            if (rawRunState == 1) {
                if (data[i] != '[') break;
                rawRunState = 2;
                rawRunSgr = SgrParameterScan{};
                if (++i == size) break;
            }
            // The parameters, up to the final byte.
            while (rawRunSgr.Take(static_cast<uint8_t>(data[i]))) {
                if (++i == size) return i;
            }
            if (data[i] != 'm' || !rawRunSgr.NoExtras()) break;
            rawRunState = 0;
            rawRunSgrs.Add(base + i + 1, rawRunPrinted);
            ++i;
        }
        if (i == size) return i;
        // What ends the run goes on with the rest (a sequence begun in
        // earlier bytes is held already).
        rawRunState = 0;
        return sequence == begunEarlier ? i : sequence;
    }

    // Once what is held unread holds two of what a run keeps, the run read
    // so far and the front of what is held unread go: libvterm gets the pen
    // of the run read and the cursor placed where the dropped text left it,
    // and the pen of the unread part dropped waits for the filter.
    void CutRawRun() {
        const size_t keep = RunKept();
        if (rawRunPrinted < 2 * keep) return;
        const size_t dropped = rawRunPrinted - keep;
        const size_t at = rawRunSgrs.After(dropped);
        penOfDropped.clear();
        AppendPenOf(run.data(), run.data() + run.size(), penOfDropped);
        const size_t gone = runPrinted + dropped;
        const int column = static_cast<int>((static_cast<size_t>(runColumn) + gone) % static_cast<size_t>(columns));
        AppendCursorTo(penOfDropped, rows - 1, column);
        Input(penOfDropped.data(), penOfDropped.size());
        run.clear();
        runSgrs.Clear();
        runPrinted = 0;
        runColumn = column;
        AppendPenOf(rawRun.data(), rawRun.data() + at, rawRunPen);
        rawRun.erase(0, at);
        rawRunSgrs.Drop(at, dropped);
        rawRunPrinted -= dropped;
        if (!FoldHeldPen(rawRunPen)) FlushRawRun();
    }

    // What is held unread goes to the filter: the pen of what was dropped,
    // then the rest.
    void FlushRawRun() {
        if (!rawRunning) return;
        rawRunning = false;
        rawRunPrinted = 0;
        rawRunSgrs.Clear();
        rawRunState = 0;
        Filter(rawRunPen);
        Filter(rawRun);
        rawRunPen.clear();
        rawRun.clear();
    }

    // Asked while feeding, on the thread that feeds: libvterm's pen, then
    // the SGR sequences of what a condenser holds (held bytes hold no other
    // way of changing the pen).
    int PenSlot() override {
        VTermValue v;
        vterm_state_get_penattr(state, VTERM_ATTR_FONT, &v);
        int font = -1;
        if (holding) {
            font = FontAtEnd(held.data() + heldStart, held.data() + held.size(), v.number);
        } else if (inRun) {
            font = FontAtEnd(run.data(), run.data() + run.size(), v.number);
        } else if (frames.Holding()) {
            font = FontAtEnd(frames.Held().data(), frames.Held().data() + frames.Held().size(), v.number);
        }
        if (font >= 0) return font;
        // (Nothing held, or what is held may have set the pen otherwise.)
        Settle();
        vterm_state_get_penattr(state, VTERM_ATTR_FONT, &v);
        return v.number;
    }

    // Some slot of the filter holds extras (slot 0 is the cells without).
    bool ExtrasHeld() const {
        for (int slot = 1; slot < CopyFilter::slotCount; ++slot) {
            if (!filter.Extras(slot).None()) return true;
        }
        return false;
    }

    uint16_t SlotsInUse() override {
        // Only a slot that holds extras is ever given to cells: with none
        // held, no cell needs looking at (each screen switch asks).
        if (!ExtrasHeld()) return 1u;
        // The cells a condenser holds are cells too.
        Settle();
        uint16_t used = static_cast<uint16_t>(1u << PenSlot());
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) used = static_cast<uint16_t>(used | (1u << CellAt(r, c).attrs.font));
        }
        return used;
    }

    // Output from the shell. While plain lines are held, further plain
    // lines are held as they come, before the filter and the tracker read
    // them: of those, only the last screenful and a line is ever read, and
    // only the pen of the others (see HoldRaw).
    void Feed(std::string_view bytes) {
        // What the filter would read goes in pieces, so that a condenser
        // that holds output unread takes it over soon after the output
        // turns its way.
        while (bytes.size() > feedPiece && !rawHolding && !rawRunning && !rawFrames.Holding()) {
            FeedPiece(bytes.substr(0, feedPiece));
            bytes.remove_prefix(feedPiece);
        }
        FeedPiece(bytes);
    }

    void FeedPiece(std::string_view bytes) {
        if (rawRunning || CanRunRaw()) {
            const size_t taken = RunRaw(bytes);
            if (taken == bytes.size()) return;
            FlushRawRun();
            bytes.remove_prefix(taken);
        }
        // A full-screen program repainting: its next output is condensed
        // before the filter reads it, as long as it is ASCII and gives no
        // extras (anything else goes on to the filter, in order).
        if (rawFrames.Holding() || CanFrameRaw()) {
            rawFrames.Feed(bytes.data(), bytes.size(), rows, columns);
            return;
        }
        if (!rawHolding) {
            if (holding && !AtHeldLineStart()) {
                // The line being written is finished first.
                const void* lineFeed = std::memchr(bytes.data(), '\n', bytes.size());
                if (lineFeed == nullptr) {
                    Filter(bytes);
                    return;
                }
                const size_t n = static_cast<size_t>(static_cast<const char*>(lineFeed) - bytes.data()) + 1;
                Filter(bytes.substr(0, n));
                bytes.remove_prefix(n);
            }
            if (bytes.empty()) return;
            if (!CanHoldRaw()) {
                Filter(bytes);
                return;
            }
            rawHolding = true;
            raw.clear();
            rawStart = 0;
            rawEnds.clear();
            rawPen.clear();
            rawBoundary = true;
        }
        HoldRaw(bytes);
    }

    void Filter(std::string_view bytes) {
        if (bytes.empty()) return;
        filter.Feed(
            bytes, [this](std::string_view filtered) { FeedFiltered(filtered.data(), filtered.size()); }, *this);
    }

    bool AtHeldLineStart() const { return held.size() == (lineEnds.empty() ? heldStart : lineEnds.back()); }

    // Repaints may be condensed unread: the condenser after the filter holds
    // a repaint already, the stream stands on a boundary, nothing else is
    // held, the modes leave the cursor where the condenser follows it, and
    // no extras are in use.
    bool CanFrameRaw() const {
        const TerminalModes& m = tracker.Modes();
        if (!condense || !frames.Holding() || holding || rawHolding || inRun || eightBit || !filter.InGround() ||
            !tracker.AtBoundary() || m.insertMode || m.originMode) {
            return false;
        }
        return !ExtrasHeld();
    }

    // Plain lines may be held unread: lines are held, the stream stands at
    // the start of a line, and no extras are in use (the lines then give
    // none, see ScanPlainLine, and their SGR sequences alone tell the pen).
    bool CanHoldRaw() const {
        if (!holding || !AtHeldLineStart() || eightBit || !filter.InGround() || !tracker.AtBoundary()) return false;
        return !ExtrasHeld();
    }

    // Holds the plain lines of `bytes`; once the lines held unread fill more
    // than a screenful and a row, every line held read (in `held`) and the
    // oldest unread ones go, and only their pen is kept. Anything not plain
    // gives everything held unread to the filter, and itself after it.
    void HoldRaw(std::string_view bytes) {
        if (raw.size() != (rawEnds.empty() ? rawStart : rawEnds.back().end)) {
            // The line held unfinished is finished first.
            const void* lineFeed = std::memchr(bytes.data(), '\n', bytes.size());
            const size_t n = lineFeed == nullptr ? bytes.size()
                                                 : static_cast<size_t>(static_cast<const char*>(lineFeed) - bytes.data()) + 1;
            HoldCopied(bytes.substr(0, n));
            bytes.remove_prefix(n);
            if (bytes.empty()) return;
            if (!rawHolding) {
                Filter(bytes);
                return;
            }
        }
        // The whole lines after it are read where they stand, and only
        // those kept are copied.
        const void* lastFeed = memrchr(bytes.data(), '\n', bytes.size());
        if (lastFeed != nullptr) {
            const size_t whole = static_cast<size_t>(static_cast<const char*>(lastFeed) - bytes.data()) + 1;
            if (!HoldPlaced(bytes.substr(0, whole))) {
                raw.append(bytes.data(), bytes.size());
                FlushRaw();
                return;
            }
            bytes.remove_prefix(whole);
            if (!rawHolding) {
                Filter(bytes);
                return;
            }
        }
        HoldCopied(bytes);
    }

    // The same for bytes copied after those held unread first.
    void HoldCopied(std::string_view bytes) {
        raw.append(bytes.data(), bytes.size());
        size_t at = rawEnds.empty() ? rawStart : rawEnds.back().end;
        const std::string& all = raw;
        // Held lines change no mode.
        const bool autoWrap = tracker.Modes().autoWrap;
        for (;;) {
            const PlainLine line = ScanPlainLine(all, at);
            if (line.kind == PlainLine::whole) {
                rawEnds.push_back(RawLine{line.end, RowsOfLine(line, columns, autoWrap)});
                at = line.end;
                continue;
            }
            if (line.kind == PlainLine::notPlain) {
                FlushRaw();
                return;
            }
            rawBoundary = line.boundary;
            break;
        }
        // The newest lines that fill a screenful and a row are kept; a line
        // that wraps counts its rows.
        const size_t wanted = static_cast<size_t>(rows) + 1;
        size_t covered = 0;
        size_t first = rawEnds.size();
        while (first > 0 && covered < wanted) covered += rawEnds[--first].rows;
        if (covered < wanted || first == 0) return;
        // Every line held read is older than these.
        DropHeldRead();
        const size_t dropped = rawEnds[first - 1].end;
        AppendPenOf(raw.data() + rawStart, raw.data() + dropped, rawPen);
        rawStart = dropped;
        rawEnds.erase(rawEnds.begin(), rawEnds.begin() + static_cast<std::ptrdiff_t>(first));
        if (rawStart > longestHeldLine && rawStart * 2 > raw.size()) {
            raw.erase(0, rawStart);
            for (RawLine& line : rawEnds) line.end -= rawStart;
            rawStart = 0;
        }
        // Lines whose pens are never reset would grow the pen of those
        // dropped for as long as the flood lasts.
        if (!FoldHeldPen(rawPen)) FlushRaw();
    }

    // The whole lines `lines` (which end with a line feed) after those
    // held unread: once they alone fill a screenful and a row, everything
    // before the newest that do goes, and only those are copied; else they
    // are held as they are. False, and nothing held, when one is not plain.
    bool HoldPlaced(std::string_view lines) {
        const size_t wanted = static_cast<size_t>(rows) + 1;
        if (!PlacedNewest(lines, wanted)) {
            placed.clear();
            const bool autoWrap = tracker.Modes().autoWrap;
            for (size_t at = 0; at < lines.size();) {
                const PlainLine line = ScanPlainLine(lines.data(), lines.size(), at);
                if (line.kind != PlainLine::whole) return false;
                placed.push_back(RawLine{line.end, RowsOfLine(line, columns, autoWrap)});
                at = line.end;
            }
        }
        size_t covered = 0;
        size_t first = placed.size();
        while (first > 0 && covered < wanted) covered += placed[--first].rows;
        if (covered < wanted || first == 0) {
            const size_t base = raw.size();
            raw.append(lines.data(), lines.size());
            for (const RawLine& line : placed) rawEnds.push_back(RawLine{base + line.end, line.rows});
            return true;
        }
        DropHeldRead();
        const size_t kept = placed[first - 1].end;
        AppendPenOf(raw.data() + rawStart, raw.data() + raw.size(), rawPen);
        AppendPenOf(lines.data(), lines.data() + kept, rawPen);
        raw.assign(lines.data() + kept, lines.size() - kept);
        rawStart = 0;
        rawEnds.clear();
        for (size_t k = first; k < placed.size(); ++k) rawEnds.push_back(RawLine{placed[k].end - kept, placed[k].rows});
        if (!FoldHeldPen(rawPen)) FlushRaw();
        return true;
    }

    // Where `lines` are all plain text and CR LF, or ASCII text, SGR that
    // gives no extras, EL and CR LF (read a block at a time), only the newest
    // that fill `wanted` rows are looked for, from the end: in `placed`,
    // after the end of the lines before them, if any (all of them where they
    // fill fewer rows). False where the lines may be otherwise.
    bool PlacedNewest(std::string_view lines, size_t wanted) {
        if (lines.size() > longestHeldLine) return false;
        const bool text = PlainTextLines(lines.data(), lines.size());
        if (!text && !SgrTextLines(lines.data(), lines.size())) return false;
        placed.clear();
        const bool autoWrap = tracker.Modes().autoWrap;
        const char* data = lines.data();
        size_t end = lines.size();
        size_t covered = 0;
        while (end > 0 && covered < wanted) {
            // Each line ends with CR LF, and is text before them.
            const void* feed = memrchr(data, '\n', end - 1);
            const size_t start = feed == nullptr ? 0 : static_cast<size_t>(static_cast<const char*>(feed) - data) + 1;
            const size_t textEnd = end - 2;
            PlainLine line{PlainLine::whole, end, true, textEnd - start};
            if (!text) {
                // The rows of a line with sequences are only counted where
                // it is long: any line fills one row at least, and keeping
                // more lines than needed changes nothing the copy shows.
                const size_t bytes = line.width;
                line.width = bytes > 2 * static_cast<size_t>(columns) ? GlyphsAmongSequences(data + start, bytes) : 0;
            } else if (PrintableAsciiEnd(data, start, textEnd) != textEnd) {
                line.width = unknownWidth;
            }
            placed.push_back(RawLine{end, RowsOfLine(line, columns, autoWrap)});
            covered += placed.back().rows;
            end = start;
        }
        std::reverse(placed.begin(), placed.end());
        if (end > 0) placed.insert(placed.begin(), RawLine{end, 0});
        return true;
    }

    // Every line held read goes, its pen given to libvterm.
    void DropHeldRead() {
        if (lineEnds.empty() && held.size() == heldStart) return;
        penOfDropped.clear();
        AppendPenOf(held.data() + heldStart, held.data() + held.size(), penOfDropped);
        Input(penOfDropped.data(), penOfDropped.size());
        held.clear();
        heldStart = 0;
        lineEnds.clear();
    }

    // What is held unread goes to the filter: the pen of the lines dropped,
    // then the lines kept and whatever came after them.
    void FlushRaw() {
        if (!rawHolding) return;
        rawHolding = false;
        const std::string pen = std::move(rawPen);
        rawPen.clear();
        const std::string rest = raw.substr(rawStart);
        raw.clear();
        rawStart = 0;
        rawEnds.clear();
        Filter(pen);
        Filter(rest);
    }

    // DECSCA protects the cell (CellAt's: erased cells are not), or the pen.
    bool Protected(const VTermScreenCell& cell) const { return filter.Extras(cell.attrs.font).protectedCell; }
    bool PenProtected() {
        VTermValue v;
        vterm_state_get_penattr(state, VTERM_ATTR_FONT, &v);
        return filter.Extras(v.number).protectedCell;
    }

    // A cell's pen with the extras libvterm does not keep.
    SgrPen CellPen(const VTermScreenCell& cell) const {
        SgrPen pen = PenOfCell(cell);
        pen.extra = filter.Extras(cell.attrs.font).Sgr();
        return pen;
    }

    // A cell's characters, the marks beyond libvterm's included.
    void AppendCellCharacters(std::string& out, const VTermScreenCell& cell, bool& graphics) const {
        // An 8-bit terminal has no combining marks to show.
        const bool utf8 = CurrentTerminalProfile().glyphs == GlyphSet::utf8;
        for (int k = 0; k < (utf8 ? VTERM_MAX_CHARS_PER_CELL : 1) && cell.chars[k] != 0; ++k) {
            AppendCharacter(out, static_cast<char32_t>(cell.chars[k]), graphics);
        }
        const std::string& marks = filter.Extras(cell.attrs.font).marks;
        if (!marks.empty() && utf8) out += marks;
    }

    void FeedFiltered(const char* data, size_t size) {
        // A run starts with text.
        if (!inRun && !frames.Holding() && size > 0 && static_cast<uint8_t>(data[0] - 0x20) < 0x5F) StartRun();
        while (size > 0) {
            if (inRun) {
                const size_t taken = ScanRun(data, size);
                tracker.Feed(std::string_view(data, taken));
                run.append(data, taken);
                data += taken;
                size -= taken;
                CutRun();
                if (size > 0) EndRun();
                continue;
            }
            bool lineEnded = false;
            const bool onBoundary = tracker.AtBoundary();
            const size_t taken = tracker.FeedLine(data, size, lineEnded);
            if (holding) {
                held.append(data, taken);
                if (lineEnded) {
                    if (tracker.LastLineSimple()) {
                        lineEnds.push_back(held.size());
                        if (lineEnds.size() > static_cast<size_t>(rows) + 1) DropOldest();
                    } else {
                        ReleaseHeld();
                    }
                } else if (held.size() - (lineEnds.empty() ? heldStart : lineEnds.back()) > longestHeldLine) {
                    ReleaseHeld();
                }
            } else {
                const TerminalModes& m = tracker.Modes();
                if (condense && !m.insertMode && !m.originMode && (frames.Holding() || onBoundary)) {
                    frames.Feed(data, taken, rows, columns);
                } else {
                    Input(data, taken);
                }
                if (lineEnded && condense && tracker.LastLineSimple() && tracker.FullScreenScrolling(rows)) {
                    frames.Flush();
                    guard.Settle();
                    VTermPos pos;
                    vterm_state_get_cursorpos(state, &pos);
                    holding = pos.row == rows - 1 && pos.col == 0;
                }
            }
            data += taken;
            size -= taken;
        }
    }

    VTermScreenCell RawCell(int row, int column) {
        VTermScreenCell cell;
        std::memset(&cell, 0, sizeof cell);
        VTermPos pos{row, column};
        vterm_screen_get_cell(screen, pos, &cell);
        return cell;
    }

    // A cell as xterm and tmux show it. libvterm leaves the other half of a
    // wide character standing when one half is overwritten, and then reads
    // a character before a lone right half as wide: such halves are blank.
    // A combining mark with nothing to combine with stays in a cell of its
    // own in libvterm but shows nothing. The reverse screen is a mode of its
    // own, taken off before drawing and given back after, never part of a
    // cell.
    VTermScreenCell CellAt(int row, int column) {
        VTermScreenCell cell = RawCell(row, column);
        if (reverseScreen) cell.attrs.reverse = !cell.attrs.reverse;
        const uint32_t ch = cell.chars[0];
        if (ch == wideRightHalf) {
            if (column > 0) {
                // A right half shows in its character's colours.
                VTermScreenCell left = RawCell(row, column - 1);
                const uint32_t leftCh = left.chars[0];
                if (leftCh != wideRightHalf && leftCh != 0 && CharacterWidth(static_cast<char32_t>(leftCh)) == 2) {
                    std::memset(left.chars, 0, sizeof left.chars);
                    left.chars[0] = wideRightHalf;
                    if (reverseScreen) left.attrs.reverse = !left.attrs.reverse;
                    left.width = 1;
                    return left;
                }
            }
            Blank(cell);
            return cell;
        }
        if (ch == 0) {
            // An erased cell keeps only the colours, as in xterm and tmux
            // (libvterm keeps the whole pen: reverse, underline and all).
            std::memset(&cell.attrs, 0, sizeof cell.attrs);
            cell.width = 1;
            return cell;
        }
        if (ch < 0x300) {
            cell.width = 1;
            return cell;
        }
        const int width = CharacterWidth(static_cast<char32_t>(ch));
        const bool wide = width == 2;
        const bool rightHalf = column + 1 < columns && RawCell(row, column + 1).chars[0] == wideRightHalf;
        if (width == 0 || (wide && !rightHalf)) {
            Blank(cell);
            return cell;
        }
        // (libvterm marks a right half in its first character only: what
        // follows there is left of the cell it was before.)
        cell.width = wide ? 2 : 1;
        return cell;
    }

    static void Blank(VTermScreenCell& cell) {
        std::memset(cell.chars, 0, sizeof cell.chars);
        std::memset(&cell.attrs, 0, sizeof cell.attrs);
        cell.width = 1;
    }

    SgrPen StatePen() {
        SgrPen pen;
        VTermValue v;
        vterm_state_get_penattr(state, VTERM_ATTR_BOLD, &v);
        pen.bold = v.boolean;
        vterm_state_get_penattr(state, VTERM_ATTR_ITALIC, &v);
        pen.italic = v.boolean;
        vterm_state_get_penattr(state, VTERM_ATTR_BLINK, &v);
        pen.blink = v.boolean;
        vterm_state_get_penattr(state, VTERM_ATTR_REVERSE, &v);
        pen.reverse = v.boolean;
        vterm_state_get_penattr(state, VTERM_ATTR_STRIKE, &v);
        pen.strike = v.boolean;
        vterm_state_get_penattr(state, VTERM_ATTR_UNDERLINE, &v);
        pen.underline = UnderlineOf(v.number);
        vterm_state_get_penattr(state, VTERM_ATTR_FOREGROUND, &v);
        pen.fg = ColourOf(v.color);
        vterm_state_get_penattr(state, VTERM_ATTR_BACKGROUND, &v);
        pen.bg = ColourOf(v.color);
        vterm_state_get_penattr(state, VTERM_ATTR_FONT, &v);
        pen.extra = filter.Extras(v.number).Sgr();
        return pen;
    }
};

// A fresh libvterm behind `s`.
void ScreenCopy::Impl::Start(int startRows, int startColumns, bool condenseOutput, std::chrono::milliseconds stallLimit) {
    rows = std::max(1, startRows);
    columns = std::max(1, startColumns);
    condense = condenseOutput;
    tracker.SetRows(rows);
    vt = vterm_new(rows, columns);
    vterm_set_utf8(vt, 1);
    // The real terminal answers queries itself.
    vterm_output_set_callback(vt, DiscardOutput, nullptr);
    screen = vterm_obtain_screen(vt);
    state = vterm_obtain_state(vt);
    static const VTermScreenCallbacks callbacks = {&Impl::OnDamage, nullptr, nullptr, &Impl::OnTermProp,
                                                   nullptr, nullptr, nullptr, nullptr};
    vterm_screen_set_callbacks(screen, &callbacks, this);
    vterm_screen_reset(screen, 1);
    lastDamage = VTermRect{-1, -1, -1, -1};   // the reset's damage is no glyph
    if (condense) feeder = std::make_unique<CopyFeeder>(&Impl::Take, this, copyBacklog, stallLimit, &Impl::Release);
}

ScreenCopy::ScreenCopy(int rows, int columns, bool condense, std::chrono::milliseconds stallLimit)
    : impl_(std::make_unique<Impl>()), stallLimit_(stallLimit) {
    impl_->Start(rows, columns, condense, stallLimit);
}

ScreenCopy::~ScreenCopy() {
    if (impl_->feeder && !impl_->feeder->CatchUp()) {
        // Stalled: the thread keeps what it uses.
        impl_->feeder->Abandon();
        impl_.release();
        return;
    }
    impl_->feeder.reset();
    vterm_free(impl_->vt);
}

// The watchdog's way out: feeding libvterm cannot be interrupted from
// inside, so the stalled copy (libvterm, tracker and all) is left to its
// thread, and a fresh one of the same size takes the output from here on.
// It does not know the screen: the next pop-up has the inner program draw
// it again.
void ScreenCopy::Renew() const {
    Impl* stalled = impl_.release();
    stalled->feeder->Abandon();
    auto fresh = std::make_unique<Impl>();
    fresh->Start(stalled->rows, stalled->columns, stalled->condense, stallLimit_);
    impl_ = std::move(fresh);
    unreliable_ = true;
}

void ScreenCopy::CaughtUp() const {
    if (impl_->feeder && !impl_->feeder->CatchUp()) Renew();
}

ScreenCopy::Impl& ScreenCopy::Ready() const {
    CaughtUp();
    impl_->SettleAll();
    return *impl_;
}

bool ScreenCopy::Unreliable() const {
    CaughtUp();
    return unreliable_;
}

void ScreenCopy::Trust() { unreliable_ = false; }

void ScreenCopy::Feed(std::string_view bytes) {
    if (impl_->feeder) {
        if (!impl_->feeder->Feed(bytes.data(), bytes.size())) {
            // The relay goes on; the copy starts afresh with these bytes.
            Renew();
            impl_->feeder->Feed(bytes.data(), bytes.size());
        }
    } else {
        impl_->Feed(bytes);
    }
}

void ScreenCopy::Write(std::string_view bytes) {
    Impl& s = Ready();
    // The program's own bytes leave the inner stream's last glyph as it was.
    const VTermRect damage = s.lastDamage;
    if (s.filter.InGround()) {
        // Read as the terminal reads them, with the extras kept.
        s.filter.Feed(bytes, [&s](std::string_view filtered) { s.Input(filtered.data(), filtered.size()); }, s);
    } else {
        s.Input(bytes.data(), bytes.size());
    }
    s.lastDamage = damage;
}

bool ScreenCopy::PendingWrap() { return Ready().PendingWrap(); }

void ScreenCopy::Resize(int rows, int columns) {
    Impl& s = Ready();
    rows = std::max(1, rows);
    columns = std::max(1, columns);
    if (rows == s.rows && columns == s.columns) return;
    // libvterm still waiting to wrap where the copy does not (after a tab
    // into the last column, say) steps its cursor right on a wider screen.
    const bool waiting = s.PendingWrap();
    VTermPos before;
    vterm_state_get_cursorpos(s.state, &before);
    // (The guard gives libvterm margins with their bottom row always.)
    const bool marginsSet = rows != s.rows || s.tracker.Modes().marginTop != 0 || s.tracker.Modes().marginBottom != 0;
    s.rows = rows;
    s.columns = columns;
    s.tracker.Resized(rows);
    vterm_set_size(s.vt, rows, columns);
    s.guard.Resized();
    VTermPos pos;
    vterm_state_get_cursorpos(s.state, &pos);
    if (!waiting && pos.col == before.col + 1) {
        vterm_input_write(s.vt, "\x1b[D", 3);
        vterm_state_get_cursorpos(s.state, &pos);
    }
    // Made fewer rows, libvterm scrolls by the rows written, not by the
    // cursor's, and may leave the cursor above the screen, where the next
    // glyph or erase writes outside its cells. Any CSI it acts on puts the
    // cursor back within the screen; a status report changes nothing else
    // (its answer is discarded).
    if (pos.row < 0 || pos.col < 0 || pos.row >= rows || pos.col >= columns) {
        vterm_input_write(s.vt, "\x1b[5n", 4);
        vterm_state_get_cursorpos(s.state, &pos);
    }
    // libvterm keeps the scrolling margins, even beyond the screen (and
    // then scrolls rows it does not have); xterm and tmux reset them.
    // Resetting them homes the cursor: it goes back after.
    if (marginsSet) {
        std::string margins = "\x1b[r";
        AppendCursorTo(margins, pos.row, pos.col);
        vterm_input_write(s.vt, margins.data(), margins.size());
    }
}

int ScreenCopy::Rows() const { return impl_->rows; }
int ScreenCopy::Columns() const { return impl_->columns; }
bool ScreenCopy::AtBoundary() const {
    CaughtUp();
    // Plain lines held unread stand on a boundary unless the last is cut
    // inside a character or a sequence; a run held unread, unless it ends
    // inside an SGR sequence.
    return (!impl_->rawHolding || impl_->rawBoundary) && impl_->rawFrames.BetweenSequences() &&
           (!impl_->rawRunning || impl_->rawRunState == 0) && impl_->tracker.AtBoundary() && impl_->filter.InGround();
}

const TerminalModes& ScreenCopy::Modes() const {
    // Repaints held unread may set the scrolling margins.
    return Ready().tracker.Modes();
}

void ScreenCopy::Cursor(int& row, int& column) {
    Ready();
    VTermPos pos;
    vterm_state_get_cursorpos(impl_->state, &pos);
    row = pos.row;
    column = pos.col;
}

bool ScreenCopy::CursorVisible() {
    Ready();
    return impl_->cursorVisible;
}

void ScreenCopy::FillCells(uint8_t* cells, int top, int left) {
    Impl& s = Ready();
    for (int r = 0; r < screenRows; ++r) {
        for (int c = 0; c < screenColumns; ++c) {
            uint8_t* out = cells + 2 * (r * screenColumns + c);
            const int row = r + top;
            const int column = c + left;
            if (row < 0 || column < 0 || row >= s.rows || column >= s.columns) {
                out[0] = ' ';
                out[1] = 0x07;
                continue;
            }
            const VTermScreenCell cell = s.CellAt(row, column);
            const uint32_t ch = cell.chars[0];
            if (ch == 0 || ch == wideRightHalf || s.filter.Extras(cell.attrs.font).concealed) {
                out[0] = ' ';
            } else {
                const int byte = UnicodeToCp437(static_cast<char32_t>(ch));
                out[0] = byte < 0 ? '?' : static_cast<uint8_t>(byte);
            }
            const TerminalColour text = ColourOf(cell.attrs.reverse ? cell.bg : cell.fg);
            const TerminalColour paper = ColourOf(cell.attrs.reverse ? cell.fg : cell.bg);
            int fg = PcOfTerminalColour(text, 16);
            const int bg = PcOfTerminalColour(paper, 8);
            if (cell.attrs.bold && fg < 8 && IsPlainColour(text)) fg += 8;
            out[1] = static_cast<uint8_t>((cell.attrs.blink ? 0x80 : 0) | (bg << 4) | fg);
        }
    }
}

namespace {

constexpr char protectionOn[] = "\x1b[1\"q";
constexpr char protectionOff[] = "\x1b[0\"q";

}  // namespace

std::string ScreenCopy::ModeResets() {
    Ready();
    vterm_state_get_cursorpos(impl_->state, &impl_->innerCursor);
    impl_->innerPendingWrap = impl_->XtermWaits();
    impl_->innerProtected = impl_->PenProtected();
    impl_->haveInnerCursor = true;
    const TerminalModes& m = Modes();
    std::string out;
    if (impl_->innerProtected) out += protectionOff;
    if (m.originMode) out += "\x1b[?6l";
    if (m.insertMode) out += "\x1b[4l";
    if (m.reverseVideo) out += "\x1b[?5l";
    if (m.shiftOut) out += "\x0f";
    if (m.g0 != 'B') out += "\x1b(B";
    return out;
}

namespace {

// A cell whose blank shows nothing but its background: erasing gives the same.
bool ErasesLike(const VTermScreenCell& cell, const SgrPen& pen) {
    if (cell.chars[0] == 0) return true;
    return cell.chars[0] == ' ' && cell.chars[1] == 0 && !pen.reverse && pen.underline == SgrPen::noUnderline &&
           !pen.strike;
}

}  // namespace

std::string ScreenCopy::Repaint(const uint8_t* cells, const uint8_t* wakeCells, int top, int left, int areaRows,
                                int areaColumns, bool changedOnly) {
    Impl& s = Ready();
    const int bottom = std::min(areaRows, s.rows);
    const int right = std::min(areaColumns, s.columns);
    std::string out;
    bool graphics = false;
    SgrPen pen;
    bool penKnown = false;
    const auto setPen = [&](const SgrPen& wanted) {
        if (penKnown && pen == wanted) return;
        AppendPenSgr(out, wanted);
        pen = wanted;
        penKnown = true;
    };
    // DECSCA as the cell written had it; off before and after.
    bool protecting = false;
    const auto protect = [&](bool on) {
        if (on != protecting) out += on ? protectionOn : protectionOff;
        protecting = on;
    };
    // The program changed this cell since the wake-up (cell array coordinates
    // from the terminal's).
    const auto changedAt = [&](int row, int column) {
        if (cells == nullptr || wakeCells == nullptr) return false;
        const int r = row - top;
        const int c = column - left;
        if (r < 0 || c < 0 || r >= screenRows || c >= screenColumns) return false;
        const size_t i = 2 * static_cast<size_t>(r * screenColumns + c);
        return cells[i] != wakeCells[i] || cells[i + 1] != wakeCells[i + 1];
    };
    for (int row = 0; row < bottom; ++row) {
        int at = -1;                // the terminal's cursor column on this row; -1 unknown
        bool leftWasWide = false;   // the cell before was a wide character, written whole
        for (int column = 0; column < right; ++column) {
            if (changedAt(row, column)) {
                const size_t i = 2 * static_cast<size_t>((row - top) * screenColumns + (column - left));
                if (at != column) AppendCursorTo(out, row, column);
                protect(false);
                setPen(PenOfAttribute(cells[i + 1]));
                AppendCp437Glyph(out, cells[i], graphics);
                at = column + 1;
                leftWasWide = false;
                continue;
            }
            if (changedOnly) continue;
            const VTermScreenCell cell = s.CellAt(row, column);
            if (cell.chars[0] == wideRightHalf && leftWasWide) {
                leftWasWide = false;
                continue;   // written with its left half
            }
            const SgrPen cellPen = s.CellPen(cell);
            // (A protected blank is written: erasing would not protect it.)
            if (ErasesLike(cell, cellPen) && !s.Protected(cell)) {
                // A run of blanks: erased to the line's end when it reaches
                // the terminal's edge (the terminal keeps the line as short
                // as it was written), erased cells in place otherwise.
                int run = 1;
                bool allErased = cell.chars[0] == 0;
                while (column + run < right && !changedAt(row, column + run)) {
                    const VTermScreenCell following = s.CellAt(row, column + run);
                    const SgrPen followingPen = s.CellPen(following);
                    if (!ErasesLike(following, followingPen) || !(followingPen == cellPen) || s.Protected(following)) {
                        break;
                    }
                    allErased = allErased && following.chars[0] == 0;
                    ++run;
                }
                const bool toEdge = column + run == s.columns;
                if (toEdge || allErased) {
                    if (at != column) AppendCursorTo(out, row, column);
                    // libvterm's erasing gives the cells the whole pen,
                    // terminals take the background from it.
                    setPen(cellPen);
                    if (toEdge) {
                        AppendEraseToLineEnd(out);
                    } else {
                        AppendEraseCharacters(out, run);
                    }
                    at = column;   // erasing leaves the cursor where it was
                    column += run - 1;
                    leftWasWide = false;
                    continue;
                }
            }
            if (at != column) AppendCursorTo(out, row, column);
            protect(s.Protected(cell));
            setPen(cellPen);
            if (cell.chars[0] == wideRightHalf || cell.chars[0] == 0) {
                out += ' ';
                at = column + 1;
                leftWasWide = false;
                continue;
            }
            s.AppendCellCharacters(out, cell, graphics);
            leftWasWide = cell.width == 2;
            at = column + (leftWasWide ? 2 : 1);
            // In the last column the terminal waits to wrap.
            if (at >= s.columns) at = -1;
        }
    }
    EndGlyphs(out, graphics);
    protect(false);
    return out;
}

std::string ScreenCopy::Restores(int cursorRow, int cursorColumn) {
    Impl& s = Ready();
    const TerminalModes& m = Modes();
    std::string out;
    const bool protectedPen = s.haveInnerCursor ? s.innerProtected : s.PenProtected();
    bool protecting = false;
    if (m.reverseVideo) out += "\x1b[?5h";
    if (m.originMode) out += "\x1b[?6h";
    VTermPos pos;
    vterm_state_get_cursorpos(s.state, &pos);
    bool pendingWrap = s.XtermWaits();
    if (s.haveInnerCursor) {
        pos = s.innerCursor;   // clamped: a resize may have come since
        pendingWrap = s.innerPendingWrap;
    }
    s.haveInnerCursor = false;
    if (pos.row >= s.rows || pos.col >= s.columns) pendingWrap = false;
    pos.row = std::min(pos.row, s.rows - 1);
    pos.col = std::min(pos.col, s.columns - 1);
    if (cursorRow >= 0 && cursorColumn >= 0) {
        pos.row = std::min(cursorRow, s.rows - 1);
        pos.col = std::min(cursorColumn, s.columns - 1);
        pendingWrap = false;
    }
    int row = pos.row;
    if (m.originMode && m.marginTop > 1) row -= m.marginTop - 1;
    if (pendingWrap) {
        // The cursor waits to wrap again when the last glyph is written
        // again (a wide one from its left half).
        int column = pos.col;
        VTermScreenCell cell = s.CellAt(pos.row, column);
        if (cell.chars[0] == wideRightHalf && column > 0) cell = s.CellAt(pos.row, --column);
        AppendCursorTo(out, std::max(0, row), column);
        AppendPenSgr(out, s.CellPen(cell));
        protecting = s.Protected(cell);
        if (protecting) out += protectionOn;
        bool graphics = false;
        if (cell.chars[0] == 0 || cell.chars[0] == wideRightHalf) {
            out += ' ';
        } else {
            s.AppendCellCharacters(out, cell, graphics);
        }
        EndGlyphs(out, graphics);
    } else {
        AppendCursorTo(out, std::max(0, row), pos.col);
    }
    if (m.g0 != 'B') {
        out += "\x1b(";
        out += m.g0;
    }
    if (m.shiftOut) out += "\x0e";
    if (m.insertMode) out += "\x1b[4h";
    out += s.cursorVisible ? "\x1b[?25h" : "\x1b[?25l";
    out += PenSgr(s.StatePen());
    if (protectedPen != protecting) out += protectedPen ? protectionOn : protectionOff;
    return out;
}

std::string ScreenCopy::EndResets() {
    Impl& s = Ready();
    const TerminalModes& m = Modes();
    std::string out;
    for (int bit = 0; bit < mouseModeCount; ++bit) {
        if (m.mouseModes & (1u << bit)) AppendPrivateMode(out, mouseModeNumbers[bit], false);
    }
    if (m.bracketedPaste) out += "\x1b[?2004l";
    if (m.focusEvents) out += "\x1b[?1004l";
    if (m.applicationCursorKeys) out += "\x1b[?1l";
    if (m.applicationKeypad) out += "\x1b>";
    if (m.alternateScreen) out += "\x1b[?1049l";
    if (s.PenProtected()) out += protectionOff;
    if (m.reverseVideo) out += "\x1b[?5l";
    if (m.insertMode) out += "\x1b[4l";
    if (!m.autoWrap) out += "\x1b[?7h";
    if (m.shiftOut) out += "\x0f";
    if (m.g0 != 'B') out += "\x1b(B";
    if (m.g1 != 'B') out += "\x1b)B";
    if (m.originMode || m.marginTop != 0 || m.marginBottom != 0 || m.leftRightMargins) {
        // Resetting the margins moves the cursor home; it goes back after.
        if (m.leftRightMargins) out += "\x1b[?69l";
        out += "\x1b[?6l\x1b[r";
        VTermPos pos;
        vterm_state_get_cursorpos(s.state, &pos);
        if (!m.alternateScreen) AppendCursorTo(out, pos.row, pos.col);
    }
    return out;
}

std::string ScreenCopy::Dump() {
    Impl& s = Ready();
    std::string out;
    for (int r = 0; r < s.rows; ++r) {
        for (int c = 0; c < s.columns; ++c) {
            const VTermScreenCell cell = s.CellAt(r, c);
            if (cell.chars[0] == wideRightHalf) {
                // The right half of a wide character shows its left half's
                // pen; one whose left half was written over shows a blank.
                if (c > 0 && s.CellAt(r, c - 1).width == 2) {
                    out += '>';
                } else {
                    out += ' ';
                    out += PenSgr(s.CellPen(cell));
                    if (s.Protected(cell)) out += protectionOn;
                }
                continue;
            }
            for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) AppendUtf8(out, cell.chars[k]);
            out += s.filter.Extras(cell.attrs.font).marks;
            if (cell.chars[0] == 0) out += ' ';
            out += PenSgr(s.CellPen(cell));
            if (s.Protected(cell)) out += protectionOn;
        }
        out += '\n';
    }
    int row = 0;
    int column = 0;
    Cursor(row, column);
    out += "cursor " + std::to_string(row) + "," + std::to_string(column) + " " + PenSgr(s.StatePen());
    if (s.PenProtected()) out += protectionOn;
    return out;
}
