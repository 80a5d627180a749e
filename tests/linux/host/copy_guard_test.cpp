// The guard in front of libvterm: what it hands on for each kind of
// sequence, and the outputs that used to crash, hang or spoil the screen
// copy, each repainted into an independent libvterm and compared with the
// screen tmux shows for the same output.
#include "platform/linux/host/copy_guard.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <string>
#include <vector>

#include "platform/linux/host/screen_copy.h"
#include "platform/linux/terminal/cp437.h"
#include "platform/linux/terminal/terminal_profile.h"

namespace {

// Records what the guard hands on; the cursor column is given by the test.
class Recorder final : public CopyGuard::Emulator {
public:
    // Appends, so the tests compare the joined bytes and not how the guard splits them into calls.
    void Deliver(const char* data, size_t size) override { taken.append(data, size); }
    void CursorColumn(int& column, int& lineColumns) override {
        column = cursorColumn;
        // A line is given the full screen width here, so the line's end lies at columns.
        lineColumns = columns;
    }
    int Columns() override { return columns; }
    // The margin cases depend on this 25: a bottom margin that is missing, 0 or 99 comes out as
    // 25, and a top margin of 44 or of 25 leaves no region.
    int Rows() override { return 25; }

    std::string taken;
    // Deliver does not move it. The guard sees this same column until a test sets another,
    // whatever text has been handed on.
    int cursorColumn = 0;
    int columns = 80;
};

// Feeds each write on its own, so the guard has to carry split characters and sequences from one
// Feed to the next. Settle then releases a character still held at the line's end, which would
// otherwise be absent from the result.
std::string Guarded(const std::vector<std::string>& writes, int cursorColumn = 0, int columns = 80) {
    Recorder recorder;
    recorder.cursorColumn = cursorColumn;
    recorder.columns = columns;
    CopyGuard guard(recorder);
    for (const std::string& bytes : writes) guard.Feed(bytes.data(), bytes.size());
    guard.Settle();
    return recorder.taken;
}

struct GuardCase {
    // Also steers the test: the loop below picks a one-column screen or cursor column 74 from
    // words in the name, so renaming such a case changes what it checks.
    const char* name;
    std::vector<std::string> writes;
    std::string handedOn;
    // Chooses between two behaviours for REP: with it, repeats stop at the line's end and need a
    // plain ASCII character before them; without it they follow xterm.
    bool multiplexer = false;   // behind tmux
};

// The terminal profile of the case while it lives.
class ProfileFor {
public:
    explicit ProfileFor(bool multiplexer) {
        TerminalProfile p;
        p.multiplexer = multiplexer;
        SetTerminalProfile(p);
    }
    // Puts back the default profile, not the one that was set before, so these objects must not be
    // nested.
    ~ProfileFor() { SetTerminalProfile(TerminalProfile{}); }
    // A copy's destructor would reset the profile while the first object still needs it.
    ProfileFor(const ProfileFor&) = delete;
    ProfileFor& operator=(const ProfileFor&) = delete;
};

// A sequence expected to be ignored is followed by a plain character in its case, which shows that
// the guard returns to ordinary text after it.
TEST(CopyGuard, HandsOnWhatLibvtermTakesSafely) {
    // Some results worked out. 29 semicolons open 30 parameters; after that a semicolon is skipped
    // and 1 and 2 join to 12, and the 30 go out as 16 and 14. The colour at parameter 14 needs
    // five numbers, 13 + 5 = 18 is over 16, so the cut falls before 38. Setting or resetting the
    // origin mode homes the cursor, so a restore that has to change it sends ESC 8 once more; for
    // the same reason the DECSTR expansion sits between ESC 7 and ESC 8.
    const GuardCase cases[] = {
        {"text and an SGR pass as they are", {"ab\x1b[1;31mc\r\n"}, "ab\x1b[1;31mc\r\n"},
        {"an SGR of 17 is cut into whole attributes",
         {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17mX"},
         "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16m\x1b[17mX"},
        {"a colour is never cut from its numbers",
         {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;38;2;10;20;30;4m"},
         "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13m\x1b[38;2;10;20;30;4m"},
        {"sub-parameters count: an attribute of 17 is left out", {"\x1b[1;::::::::::::::::mY"}, "\x1b[1mY"},
        {"a mode list a mode at a time (libvterm takes the first)",
         {"\x1b[?1;2;;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17h"},
         "\x1b[?1h\x1b[?2h\x1b[?3h\x1b[?4h\x1b[?5h\x1b[?6h\x1b[?7h\x1b[?8h\x1b[?9h\x1b[?10h\x1b[?11h\x1b[?12h"
         "\x1b[?13h\x1b[?14h\x1b[?15h\x1b[?16h\x1b[?17h"},
        {"other sequences keep their first 16",
         {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17H"},
         "\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16H"},
        {"after 30 parameters the digits go on in the last, as in xterm",
         {"\x1b[" + std::string(29, ';') + "1;2mZ\x1b[?" + std::string(40, ';') + "4;7l"},
         "\x1b[;;;;;;;;;;;;;;;m\x1b[;;;;;;;;;;;;;12mZ\x1b[?47l"},
        {"parameters are clamped", {"\x1b[99999999999999C"}, "\x1b[65535C"},
        {"a second leader: ignored", {"\x1b[?>5hq"}, "q"},
        {"a leader after a parameter: ignored", {"\x1b[1?2ms"}, "s"},
        {"a parameter after an intermediate: ignored", {"\x1b[1 2qt"}, "t"},
        {"REP repeats the last ASCII character", {"ab\x1b[3b"}, "abbbb"},
        {"REP stops at the line's end", {"ab\x1b[30b"}, "ab" + std::string(6, 'b'), true},
        {"REP after a wide character does nothing", {"\xe4\xb8\xad\x1b[5b|"}, "\xe4\xb8\xad|", true},
        {"REP after a combining mark does nothing", {"e\xcc\x81\x1b[0b|"}, "e\xcc\x81|", true},
        {"REP after a control does nothing", {"a\r\x1b[3b|"}, "a\r|"},
        {"REP after REP does nothing", {"a\x1b[b\x1b[2b|"}, "aa|"},
        {"REP after REP does nothing behind tmux", {"a\x1b[b\x1b[2b|"}, "aa|", true},
        // As xterm: past the line's end, a wide character, the character
        // before a combining mark.
        {"REP goes on past the line's end", {"ab\x1b[30b"}, "ab" + std::string(30, 'b')},
        {"REP of a wide character", {"\xe4\xb8\xad\x1b[2b|"}, "\xe4\xb8\xad\xe4\xb8\xad\xe4\xb8\xad|"},
        {"REP after a combining mark repeats the character before it", {"e\xcc\x81\x1b[2b|"}, "e\xcc\x81" "ee|"},
        {"a character split across writes arrives whole", {"x\xe4", "\xb8", "\xady"}, "x\xe4\xb8\xady"},
        {"Latin-1 and stray bytes show nothing", {"caf\xe9\r\n\x80\xff!"}, "caf\r\n!"},
        {"an overlong form shows nothing", {"\xc0\xaf\xe0\x80\xaf."}, "."},
        {"a surrogate shows nothing", {"\xed\xa0\x80."}, "."},
        {"a C1 control in UTF-8 shows nothing", {"a\xc2\x9b" "1mb"}, "a1mb"},
        {"a reset also ends the reverse screen", {"\x1b[?5h\x1b" "c"}, "\x1b[?5h\x1b" "c\x1b[?5l"},
        {"SOS, PM and APC strings are dropped", {"\x1b_apc\x1b\\A\x1b^pm\x07" "B\x1bXsos\x1b\\C"}, "ABC"},
        {"OSC passes, ended by ST for libvterm", {"\x1b]0;t\xc3\xa9\x07ok"}, "\x1b]0;t\xc3\xa9\x1b\\ok"},
        {"a string ended by CAN is closed", {"\x1b]0;t\x18ok"}, "\x1b]0;t\x1b\\ok"},
        {"a control inside a string shows nothing", {"\x1b]0;a\r\nb\x07" "c\x1bPq\x0e\b\x1b\\."},
         "\x1b]0;ab\x1b\\c\x1bPq\x1b\\."},
        {"DEC line drawing is mapped here", {"\x1b(0lqk\x1b(Bq"}, "\xe2\x94\x8c\xe2\x94\x80\xe2\x94\x90q"},
        {"G1 by SO and SI", {"\x1b)0\x0eq\x0fq"}, "\xe2\x94\x80q"},
        {"a national set shows ASCII", {"\x1b(0q\x1b(Aq"}, "\xe2\x94\x80q"},
        {"REP of a line-drawing character", {"\x1b(0q\x1b[2b"}, "\xe2\x94\x80\xe2\x94\x80\xe2\x94\x80"},
        {"a reset and DECSTR go back to ASCII", {"\x1b(0\x1b" "cq\x1b(0\x1b[!pq"},
         "\x1b" "c\x1b[?5lq\x1b[!p\x1b" "7\x1b[?6l\x1b[?69l\x1b[r\x1b[4l\x1b[?7h\x1b" "8\x1b[?25h\x1b[0mq"},
        {"the sets are saved with the cursor", {"\x1b(0\x1b" "7\x1b(Bq\x1b" "8q"}, "\x1b" "7q\x1b" "8\xe2\x94\x80"},
        {"a restore takes the saved origin mode, and the cursor again",
         {"\x1b[?6h\x1b" "8\x1b[?6h\x1b" "7\x1b[?6l\x1b[u"},
         "\x1b[?6h\x1b" "8\x1b[?6l\x1b" "8\x1b[?6h\x1b" "7\x1b[?6l\x1b" "8\x1b[?6h\x1b" "8"},
        {"a restore with the origin mode as saved adds nothing, CSI s and u as ESC 7 and 8",
         {"\x1b[?6h\x1b" "7\x1b" "8\x1b[s\x1b[u"}, "\x1b[?6h\x1b" "7\x1b" "8\x1b" "7\x1b" "8"},
        {"CSI s sets margins, not the cursor, with left and right margins",
         {"\x1b[?69h\x1b[?6h\x1b[s\x1b[u"}, "\x1b[?69h\x1b[?6h\x1b[s\x1b" "8\x1b[?6l\x1b" "8"},
        {"unknown designations and intermediates are dropped", {"\x1b([1b\x1b#[0b.\x1b#8"}, "1b0b.\x1b#8"},
        {"margins as xterm takes them", {"\x1b[5;10r\x1b[r\x1b[3;0r\x1b[2;99r"},
         "\x1b[5;10r\x1b[1;25r\x1b[3;25r\x1b[2;25r"},
        {"margins that leave no region are ignored", {"\x1b[10;5r\x1b[44;10r\x1b[25r."}, "."},
        {"a control inside a CSI acts at once", {"\x1b[1\r2m"}, "\r\x1b[12m"},
        {"a sequence split across writes", {"\x1b[3", "8;5;2", "00mx"}, "\x1b[38;5;200mx"},
        {"a wide character on a one-column screen shows nothing", {"\xe4\xb8\xad" "a"}, "a"},
    };
    for (const GuardCase& c : cases) {
        const bool oneColumn = std::string(c.name).find("one-column") != std::string::npos;
        // With 80 columns, column 74 leaves 80 - 74 = 6 places, hence the six repeats expected
        // from a REP of 30.
        const int cursor = std::string(c.name).find("REP stops at") == 0 ? 74 : 0;
        // Must be a named local: a temporary would put the default profile back before the guard
        // runs.
        const ProfileFor profile(c.multiplexer);
        EXPECT_EQ(Guarded(c.writes, cursor, oneColumn ? 1 : 80), c.handedOn) << c.name;
    }
}

// The guard keeps back the last character of a write when it would fill the line, since a
// combining mark for it may still come. Column plus width decides: 79 + 1 and 78 + 2 both reach
// 80.
TEST(CopyGuard, ACharacterAtTheLinesEndWaitsForAMarkInTheNextWrite) {
    Recorder recorder;
    CopyGuard guard(recorder);
    guard.Feed("abc", 3);
    EXPECT_EQ(recorder.taken, "abc");   // short of the line's end: no wait
    // Set by hand because the recorder does not follow the text.
    recorder.cursorColumn = 79;
    guard.Feed("de", 2);
    // The d goes out because e follows it in the same write; e is last and stays behind.
    EXPECT_EQ(recorder.taken, "abcd");
    EXPECT_TRUE(guard.Holding());
    // The mark joins the held e, and the carriage return shows that no further mark can follow, so
    // all of it goes out without Settle.
    guard.Feed("\xcc\x81\r", 3);
    EXPECT_EQ(recorder.taken, "abcde\xcc\x81\r");
    recorder.cursorColumn = 78;
    guard.Feed("\xe4\xb8\xad", 3);
    EXPECT_EQ(recorder.taken, "abcde\xcc\x81\r");
    // No more input comes, so the held wide character has to be released explicitly.
    guard.Settle();
    EXPECT_EQ(recorder.taken, "abcde\xcc\x81\r\xe4\xb8\xad");
    EXPECT_FALSE(guard.Holding());
}

// Zero means the character joins the one before it and takes no column. The accented letter and
// the line-drawing character have ambiguous width in Unicode and must count as one column here, or
// line-end sums would differ from libvterm's.
TEST(CopyGuard, CharacterWidthsAsLibvtermGivesThem) {
    EXPECT_EQ(CharacterWidth(U'a'), 1);
    EXPECT_EQ(CharacterWidth(U'\u00e9'), 1);
    EXPECT_EQ(CharacterWidth(U'\u2500'), 1);
    EXPECT_EQ(CharacterWidth(U'\u4e2d'), 2);
    EXPECT_EQ(CharacterWidth(U'\u0301'), 0);
}

// An independent libvterm that takes a repaint.
class Viewer {
public:
    // The callbacks are registered before the reset, so property changes it reports reach OnProp
    // too. libvterm keeps the this pointer, so the object has to stay where it was built.
    Viewer(int rows, int columns) : rows_(rows), columns_(columns), vt_(vterm_new(rows, columns)) {
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_set_callbacks(screen_, &callbacks, this);
        vterm_screen_reset(screen_, 1);
    }
    // The screen belongs to the terminal and goes with it; freeing it separately would be wrong.
    ~Viewer() { vterm_free(vt_); }
    // A copy would free the same terminal twice, and the callbacks would still point at the first
    // object.
    Viewer(const Viewer&) = delete;
    Viewer& operator=(const Viewer&) = delete;

    void Write(const std::string& bytes) { vterm_input_write(vt_, bytes.data(), bytes.size()); }
    VTermScreenCell Cell(int row, int column) {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
        return cell;
    }
    // One row's characters, wide ones once, without trailing blanks.
    std::string Row(int row) {
        std::string out;
        for (int c = 0; c < columns_; ++c) {
            const VTermScreenCell cell = Cell(row, c);
            // libvterm marks the right half of a wide character this way; the character itself was
            // taken from the cell to the left.
            if (cell.chars[0] == 0xFFFFFFFF) continue;
            // An empty cell becomes a space so that later characters keep their distance; the loop
            // below then adds nothing for it.
            if (cell.chars[0] == 0) out += ' ';
            // Entries after the first are combining marks. A full cell has no closing zero, hence
            // the limit on k.
            for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k] != 0; ++k) AppendUtf8(out, cell.chars[k]);
        }
        while (!out.empty() && out.back() == ' ') out.pop_back();
        // With trailing blanks gone, spaces that were printed at the end look the same as cells
        // never written.
        return out;
    }
    std::vector<std::string> Rows() {
        std::vector<std::string> out;
        for (int r = 0; r < rows_; ++r) out.push_back(Row(r));
        return out;
    }
    // The last value libvterm reported for the whole screen, separate from the reverse attribute
    // of single cells.
    bool reverseScreen = false;

private:
    static int OnProp(VTermProp prop, VTermValue* value, void* user) {
        if (prop == VTERM_PROP_REVERSE) static_cast<Viewer*>(user)->reverseScreen = value->boolean != 0;
        // Nonzero accepts the change; on zero libvterm would not store the new value of the
        // property.
        return 1;
    }
    // Filled by position: the fourth entry is the property callback. libvterm keeps the pointer,
    // so the table is static and outlives each viewer.
    static constexpr VTermScreenCallbacks callbacks = {nullptr, nullptr, nullptr, &OnProp,
                                                       nullptr, nullptr, nullptr, nullptr};
    int rows_;
    int columns_;
    VTerm* vt_;
    VTermScreen* screen_ = nullptr;
};

struct RegressionCase {
    // The loop compares this with one exact name to skip a check, so the two strings must change
    // together.
    const char* name;
    std::vector<std::string> writes;   // separate reads of the inner output
    // Rows beyond the list are not compared. An empty string is a real check: that row has to be
    // blank.
    std::vector<std::string> shown;    // the rows tmux shows (5 x 20), from the top
    bool multiplexer = false;          // the copy behind tmux (where xterm shows other rows)
};

// The repaint a pop-up ends with, into a viewer that starts blank.
void RepaintInto(ScreenCopy& copy, Viewer& viewer) {
    viewer.Write(copy.ModeResets());
    viewer.Write(copy.Repaint(nullptr, nullptr, 0, 0, copy.Rows(), copy.Columns()));
    viewer.Write(copy.Restores());
}

TEST(CopyGuard, OutputsThatBrokeTheCopyNowRepaintAsTmuxShowsThem) {
    const std::string wide = "\xe4\xb8\xad";
    // Columns traced on a 20-column row: 17 letters and a wide character fill 0 to 18, the REP
    // does nothing behind tmux, and the bar lands in 19. In the backspace case the wide character
    // covers 2 and 3, the cursor steps from 4 back to 3, and the space there blanks both halves
    // before x and y go to 4 and 5.
    const RegressionCase cases[] = {
        {"an SGR with 17 parameters", {"\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17mX\x1b[m\r\n"}, {"X"}},
        {"1; and 16 colons", {"\x1b[1;::::::::::::::::mY"}, {"Y"}},
        {"a wide character then REP past the line's end", {"abcdefghijklmnopq" + wide + "\x1b[5b|"},
         {"abcdefghijklmnopq" + wide + "|"}, true},
        {"the last column, its combining mark in the next write, then REP 0",
         {"abcdefghijklmnopqrst", "\xcc\x81\x1b[0b"}, {"abcdefghijklmnopqrst\xcc\x81", ""}, true},
        {"a UTF-8 character split across writes", {"\xe4", "\xb8\xadok"}, {wide + "ok"}},
        {"Latin-1 before CR LF", {"caf\xe9\r\nnext"}, {"caf", "next"}},
        {"backspace into a wide character", {"ab" + wide + "\b xy"}, {"ab  xy"}},
        {"a narrow character over the left half of a wide one", {wide + "XYZ\r", "a"}, {"a XYZ"}},
        {"DECSCNM then RIS", {"x\x1b[?5h\x1b" "cy"}, {"y"}},
        {"CSI ? > 5 h", {"\x1b[?>5hq"}, {"q"}},
        {"SGR 11", {"\x1b[11mfont"}, {"font"}},
        {"controls inside a title and a DCS", {"ab\x1b]0;t\b\b\r\nx\x07" "c\x1bP1\r\x0b\x1b\\d"}, {"abcd", ""}},
    };
    for (const RegressionCase& c : cases) {
        const ProfileFor profile(c.multiplexer);
        ScreenCopy copy(5, 20);
        // Separate calls, so that a character or mark split between writes really crosses a Feed.
        for (const std::string& bytes : c.writes) copy.Feed(bytes);
        Viewer viewer(5, 20);
        RepaintInto(copy, viewer);
        const std::vector<std::string> rows = viewer.Rows();
        for (size_t r = 0; r < c.shown.size(); ++r) EXPECT_EQ(rows[r], c.shown[r]) << c.name << ", row " << r;
        // Nothing the output never showed: no reverse screen, no reverse cells.
        EXPECT_FALSE(viewer.reverseScreen) << c.name;
        // That case sets SGR 7 itself, so its X is rightly reversed; elsewhere a reversed first
        // cell would be a leftover.
        if (std::string(c.name) != "an SGR with 17 parameters") {
            EXPECT_FALSE(viewer.Cell(0, 0).attrs.reverse) << c.name;
        }
    }
}

TEST(CopyGuard, AttributesOfTheRegressionCasesComeBack) {
    {
        // All 17 attributes reach the copy, the font among them.
        ScreenCopy copy(5, 20);
        // The closing reset clears the pen after X, so the attributes found below must come from
        // the painted cell.
        copy.Feed("\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17mX\x1b[m");
        Viewer viewer(5, 20);
        RepaintInto(copy, viewer);
        const VTermScreenCell x = viewer.Cell(0, 0);
        EXPECT_TRUE(x.attrs.bold && x.attrs.italic && x.attrs.underline && x.attrs.blink && x.attrs.reverse &&
                    x.attrs.strike);
        // SGR 10 to 19 choose fonts 0 to 9, each replacing the last, so 17 leaves font 7. Had the
        // list ended at 16, this would be 6.
        EXPECT_EQ(x.attrs.font, 7u);
    }
    {
        // SGR 11 stays in the pen given back, and on the cells.
        ScreenCopy copy(5, 20);
        copy.Feed("\x1b[11mfont");
        const std::string restores = copy.Restores();
        // The leading semicolon makes sure 11 is a whole parameter and not the tail of a longer
        // number.
        EXPECT_NE(restores.find(";11m"), std::string::npos) << restores;
        Viewer viewer(5, 20);
        RepaintInto(copy, viewer);
        EXPECT_EQ(viewer.Cell(0, 0).attrs.font, 1u);
    }
    {
        // A reverse screen the output left on comes back once, the cells
        // themselves plain.
        ScreenCopy copy(5, 20);
        copy.Feed("\x1b[?5hrev");
        Viewer viewer(5, 20);
        RepaintInto(copy, viewer);
        // (libvterm folds the reverse screen into every cell it reads:
        // reversed once, not twice.)
        EXPECT_TRUE(viewer.reverseScreen);
        // libvterm combines the cell's own reverse with the screen's by exclusive or: a plain cell
        // reads as reversed, while one painted reversed would read as plain and fail here.
        EXPECT_TRUE(viewer.Cell(0, 0).attrs.reverse);
        EXPECT_EQ(viewer.Row(0), "rev");
    }
    {
        // The ignored mode sequence leaves the reverse screen off in the
        // modes given back.
        ScreenCopy copy(5, 20);
        copy.Feed("\x1b[?>5h");
        EXPECT_FALSE(copy.Modes().reverseVideo);
        // Checks the bytes as well as the recorded mode, since it is the bytes that would turn a
        // terminal reverse.
        EXPECT_EQ(copy.Restores().find("?5h"), std::string::npos);
    }
}

}  // namespace
