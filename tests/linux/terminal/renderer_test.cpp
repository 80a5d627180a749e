// The renderer read back through an independent terminal emulator: what it
// writes is fed into a libvterm screen, whose cells must show the cell array.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vterm.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/linux/terminal/cp437.h"
#include "platform/linux/terminal/keyboard.h"
#include "platform/linux/terminal/renderer.h"
#include "platform/linux/terminal/terminal.h"
#include "platform/screen_state.h"

namespace {

// The ANSI colour index that shows each PC colour 0-15 (PC 1 is blue, which
// is ANSI 4; PC 4 red is ANSI 1; PC 6 brown is ANSI 3 ...).
constexpr int ansiIndexOfPc[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};

class Emulator {
public:
    Emulator(int rows, int columns) : rows_(rows), columns_(columns) {
        vt_ = vterm_new(rows, columns);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        static const VTermScreenCallbacks callbacks = [] {
            VTermScreenCallbacks c = {};
            c.settermprop = &Emulator::SetTermProp;
            return c;
        }();
        vterm_screen_set_callbacks(screen_, &callbacks, this);
        vterm_screen_reset(screen_, 1);
    }
    ~Emulator() { vterm_free(vt_); }
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    void Feed(const std::string& bytes) {
        vterm_input_write(vt_, bytes.data(), bytes.size());
        vterm_screen_flush_damage(screen_);
    }
    VTermScreenCell Cell(int row, int column) const {
        VTermScreenCell cell;
        vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell);
        return cell;
    }
    VTermPos Cursor() const {
        VTermPos pos;
        vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
        return pos;
    }
    bool cursorVisible = true;
    int rows_, columns_;

private:
    static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
        if (prop == VTERM_PROP_CURSORVISIBLE) static_cast<Emulator*>(user)->cursorVisible = value->boolean;
        return 1;
    }
    VTerm* vt_;
    VTermScreen* screen_;
};

// Compares one shown cell with a cell of the array; "" when they agree.
std::string Mismatch(const VTermScreenCell& shown, uint8_t character, uint8_t attribute) {
    std::string why;
    if (shown.chars[0] != Cp437ToUnicode(character)) why += " character";
    if (!VTERM_COLOR_IS_INDEXED(&shown.fg) || shown.fg.indexed.idx != ansiIndexOfPc[attribute & 15]) {
        why += " foreground";
    }
    if (!VTERM_COLOR_IS_INDEXED(&shown.bg) || shown.bg.indexed.idx != ansiIndexOfPc[(attribute >> 4) & 7]) {
        why += " background";
    }
    if (shown.attrs.blink != ((attribute & 0x80) ? 1u : 0u)) why += " blink";
    if (shown.attrs.bold || shown.attrs.reverse || shown.attrs.underline) why += " extra attributes";
    return why;
}

// Checks the emulator's rows x columns against the top-left of the cell array.
void ExpectShows(const Emulator& emulator) {
    const uint8_t* cells = ScreenCells();
    int bad = 0;
    for (int r = 0; r < emulator.rows_ && r < screenRows; ++r) {
        for (int c = 0; c < emulator.columns_ && c < screenColumns; ++c) {
            const int i = 2 * (r * screenColumns + c);
            const std::string why = Mismatch(emulator.Cell(r, c), cells[i], cells[i + 1]);
            if (!why.empty() && ++bad <= 5) ADD_FAILURE() << "row " << r + 1 << " column " << c + 1 << ":" << why;
        }
    }
    EXPECT_EQ(bad, 0);
}

// Varied content: every byte, every attribute, in a pattern.
void FillVaried() {
    uint8_t* cells = ScreenCells();
    for (int i = 0; i < screenRows * screenColumns; ++i) {
        cells[2 * i] = static_cast<uint8_t>(i * 7 + i / 80);
        cells[2 * i + 1] = static_cast<uint8_t>(i * 13 + 5);
    }
}

// The renderer writing into a pipe (or a pseudo-terminal) that the test reads.
class RendererTest : public testing::Test {
protected:
    void SetUp() override {
        ResetScreenState();
        RendererReset();
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        readFd_ = out[0];
        writeFd_ = out[1];
        fcntl(readFd_, F_SETFL, O_NONBLOCK);
        TerminalUseDescriptors(devNull_, writeFd_);
    }
    void TearDown() override {
        TerminalUseDescriptors(STDIN_FILENO, STDOUT_FILENO);
        RendererReset();
        ResetScreenState();
        close(readFd_);
        close(writeFd_);
        close(devNull_);
    }
    // Renders and returns the bytes written.
    std::string Render() {
        RenderScreen();
        std::string bytes;
        char buffer[65536];
        ssize_t n;
        while ((n = read(readFd_, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
        return bytes;
    }
    std::string RenderInto(Emulator& emulator) {
        const std::string bytes = Render();
        emulator.Feed(bytes);
        return bytes;
    }

    int devNull_ = open("/dev/null", O_RDONLY);
    int readFd_ = -1;
    int writeFd_ = -1;
};

TEST_F(RendererTest, NothingIsWrittenBeforeAnythingIsDrawn) {
    EXPECT_EQ(Render(), "");
    EXPECT_EQ(Render(), "");
    EXPECT_FALSE(RendererHasDrawn());
    // The first change paints the whole screen.
    Emulator emulator(25, 80);
    PrintText("x");
    EXPECT_GT(RenderInto(emulator).size(), 2000u);
    ExpectShows(emulator);
    EXPECT_EQ(Render(), "");
}

TEST_F(RendererTest, ShowsEveryGlyph) {
    uint8_t* cells = ScreenCells();
    for (int b = 0; b < 256; ++b) cells[2 * b] = static_cast<uint8_t>(b);
    Emulator emulator(25, 80);
    RenderInto(emulator);
    ExpectShows(emulator);
    // A few independently: the frame corner, the full block, the PC glyph of 1.
    EXPECT_EQ(emulator.Cell(0xC9 / 80, 0xC9 % 80).chars[0], 0x2554u);
    EXPECT_EQ(emulator.Cell(0xDB / 80, 0xDB % 80).chars[0], 0x2588u);
    EXPECT_EQ(emulator.Cell(0, 1).chars[0], 0x263Au);
    EXPECT_EQ(emulator.Cell(0, 0).chars[0], static_cast<uint32_t>(' '));
}

TEST_F(RendererTest, ShowsEveryColourPairAndBlink) {
    uint8_t* cells = ScreenCells();
    for (int a = 0; a < 256; ++a) {
        cells[2 * (a * 3)] = 'A';
        cells[2 * (a * 3) + 1] = static_cast<uint8_t>(a);
        cells[2 * (a * 3 + 1) + 1] = static_cast<uint8_t>(a);   // a blank in the same colours
    }
    Emulator emulator(25, 80);
    RenderInto(emulator);
    ExpectShows(emulator);
    // PC blue on brown: ANSI blue (4) on yellow (3); bright white is 15.
    const VTermScreenCell cell = emulator.Cell(0x61 * 3 / 80, 0x61 * 3 % 80);
    EXPECT_EQ(cell.fg.indexed.idx, 4);
    EXPECT_EQ(cell.bg.indexed.idx, 3);
    EXPECT_EQ(emulator.Cell(0x9F * 3 / 80, 0x9F * 3 % 80).fg.indexed.idx, 15);
    EXPECT_TRUE(emulator.Cell(0x9F * 3 / 80, 0x9F * 3 % 80).attrs.blink);
}

TEST_F(RendererTest, LaterRendersWriteOnlyWhatChanged) {
    FillVaried();
    Emulator emulator(25, 80);
    RenderInto(emulator);
    ExpectShows(emulator);

    // One cell in the middle of the screen.
    ScreenCells()[2 * (12 * 80 + 40)] = 'Q';
    std::string bytes = RenderInto(emulator);
    EXPECT_LT(bytes.size(), 30u) << testing::PrintToString(bytes);
    ExpectShows(emulator);

    // A run of cells on one row in one attribute: one move, one SGR at most.
    for (int c = 10; c < 30; ++c) {
        ScreenCells()[2 * (3 * 80 + c)] = 'z';
        ScreenCells()[2 * (3 * 80 + c) + 1] = 0x1F;
    }
    bytes = RenderInto(emulator);
    EXPECT_LE(bytes.size(), 20u + 8u + 12u + 3u) << testing::PrintToString(bytes);
    ExpectShows(emulator);

    // The last cell of the screen and then the first: no scrolling.
    ScreenCells()[2 * (25 * 80 - 1)] = '#';
    ScreenCells()[0] = '#';
    RenderInto(emulator);
    ExpectShows(emulator);

    EXPECT_EQ(Render(), "");
}

TEST_F(RendererTest, CursorPositionAndVisibility) {
    Emulator emulator(25, 80);
    MoveCursor(10, 20);
    SetCursorVisible(0);
    PrintText("draw");
    const std::string first = RenderInto(emulator);
    EXPECT_LT(first.find("\x1b[?25l"), first.find("draw"));   // hidden before drawing
    MoveCursor(10, 20);
    RenderInto(emulator);
    EXPECT_EQ(emulator.Cursor().row, 9);
    EXPECT_EQ(emulator.Cursor().col, 19);
    EXPECT_FALSE(emulator.cursorVisible);

    PrintText("hello");   // the cursor moves on with the text
    SetCursorVisible(1);
    RenderInto(emulator);
    EXPECT_EQ(emulator.Cursor().row, 9);
    EXPECT_EQ(emulator.Cursor().col, 24);
    EXPECT_TRUE(emulator.cursorVisible);
    ExpectShows(emulator);

    MoveCursor(25, 80);
    const std::string bytes = RenderInto(emulator);
    EXPECT_EQ(emulator.Cursor().row, 24);
    EXPECT_EQ(emulator.Cursor().col, 79);
    EXPECT_EQ(bytes.find("\x1b" "7"), std::string::npos);
    EXPECT_EQ(Render(), "");
}

TEST_F(RendererTest, AssumedScreenIsNotPaintedAgain) {
    FillVaried();
    Emulator emulator(25, 80);
    RenderInto(emulator);
    // The terminal shows this screen (as at a wake-up); one cell changes.
    RendererAssumeShown(ScreenCells());
    ScreenCells()[2 * 100] = '!';
    std::string bytes = RenderInto(emulator);
    EXPECT_LT(bytes.size(), 60u) << testing::PrintToString(bytes);
    EXPECT_EQ(bytes.find("\x1b[2J"), std::string::npos);
    ExpectShows(emulator);

    // Forgotten: everything is painted again.
    RendererInvalidate();
    bytes = RenderInto(emulator);
    EXPECT_NE(bytes.find("\x1b[2J"), std::string::npos);
    EXPECT_GT(bytes.size(), 4000u);
    ExpectShows(emulator);
}

// The animation's pause and the wait for a key show the screen first.
TEST_F(RendererTest, PauseAndKeyWaitingShowTheScreen) {
    Emulator emulator(25, 80);
    PrintText("step one");
    const auto start = std::chrono::steady_clock::now();
    PauseScreen(500);   // 500 idle iterations: about 10 ms
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(10));
    EXPECT_LT(elapsed, std::chrono::milliseconds(500));
    emulator.Feed(Render());
    ExpectShows(emulator);

    int keys[2];
    ASSERT_EQ(pipe(keys), 0);
    TerminalUseDescriptors(keys[0], writeFd_);
    PrintText(" two");
    EXPECT_FALSE(KeyWaiting());
    const std::string bytes = Render();
    EXPECT_NE(bytes.find("two"), std::string::npos) << testing::PrintToString(bytes);
    emulator.Feed(bytes);
    ExpectShows(emulator);
    KeyboardTakePending();
    TerminalUseDescriptors(devNull_, writeFd_);
    close(keys[0]);
    close(keys[1]);
}

// A count of 0 is the longest pause, 65,536 iterations, not none.
TEST_F(RendererTest, PauseOfZeroIsTheLongest) {
    const auto start = std::chrono::steady_clock::now();
    PauseScreen(0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1300));
}

// On a terminal smaller than 80 x 25 the cells beyond it are not written,
// nothing wraps or scrolls, and a resize paints the screen again.
TEST_F(RendererTest, SmallerTerminalShowsTheTopLeft) {
    int master = -1;
    int slave = -1;
    struct winsize size = {};
    size.ws_row = 10;
    size.ws_col = 40;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &size), 0);
    TerminalUseDescriptors(slave, slave);
    TerminalEnterRaw();
    // A pseudo-terminal holds only a few kilobytes: read it while rendering.
    const auto renderAndRead = [master] {
        std::string bytes;
        std::thread reader([master, &bytes] {
            char buffer[65536];
            struct pollfd p = {master, POLLIN, 0};
            while (poll(&p, 1, 100) > 0) {
                const ssize_t n = read(master, buffer, sizeof buffer);
                if (n <= 0) break;
                bytes.append(buffer, static_cast<size_t>(n));
            }
        });
        RenderScreen();
        reader.join();
        return bytes;
    };

    FillVaried();
    MoveCursor(20, 70);   // beyond the terminal: kept at its edge
    Emulator small(10, 40);
    small.Feed(renderAndRead());
    ExpectShows(small);
    EXPECT_EQ(small.Cursor().row, 9);
    EXPECT_EQ(small.Cursor().col, 39);

    // A change beyond the terminal writes nothing visible.
    ScreenCells()[2 * (20 * 80 + 60)] = 'Q';
    small.Feed(renderAndRead());
    ExpectShows(small);

    size.ws_row = 25;
    size.ws_col = 80;
    ASSERT_EQ(ioctl(master, TIOCSWINSZ, &size), 0);
    Emulator full(25, 80);
    full.Feed(renderAndRead());
    ExpectShows(full);

    TerminalUseDescriptors(STDIN_FILENO, STDOUT_FILENO);
    close(master);
    close(slave);
}

}  // namespace
