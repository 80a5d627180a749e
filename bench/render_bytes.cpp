// Bytes and time the renderer takes to show the pop-up: the panel painted
// over a full screen the terminal already shows, then the highlight bar moved
// by one entry. Prints the figures; exits 1 when a target is missed.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/console.h"
#include "platform/linux/terminal/renderer.h"
#include "platform/linux/terminal/terminal.h"
#include "textwin/direct_writes.h"
#include "textwin/library_startup.h"
#include "textwin/screen.h"
#include "textwin/windows.h"

namespace {

constexpr long panelTarget = 12 * 1024;
constexpr long moveTarget = 200;

// Stands in for the terminal. main sets it before the first render, because Written and
// RenderBytes read its size as their byte counter.
int outputFd = -1;

// Output is only ever appended to the memory file, so its size is the total sent since the start.
long Written() {
    struct stat st = {};
    fstat(outputFd, &st);
    return static_cast<long>(st.st_size);
}

// The count is the growth of the file across one render: 5000 bytes before and 5150 after give
// 150.
long RenderBytes() {
    const long before = Written();
    RenderScreen();
    return Written() - before;
}

// A busy screen: lines of a directory listing and a prompt in several colours.
void FillVariedScreen() {
    // Two bytes per cell, character then attribute, row after row: row 1, column 2 of an 80-column
    // screen starts at byte 2 * (80 + 2) = 164.
    uint8_t* cells = ScreenCells();
    const char* words[] = {"drwxr-xr-x", "printstand", "README.md", "-rw-r--r--", "build",
                           "1024", "Dec", "20", "03:17", "user@host:~/work$", "make"};
    const uint8_t colours[] = {0x07, 0x0A, 0x09, 0x0F, 0x0B, 0x07, 0x0E};
    int w = 0;
    for (int r = 0; r < screenRows; ++r) {
        int c = 0;
        while (c < screenColumns) {
            const std::string word = words[w % 11];
            // The colour changes after three words and shifts by one per row: word 4 on row 2
            // takes index (1 + 2) % 7 = 3, which is 0x0F.
            const uint8_t colour = colours[(w / 3 + r) % 7];
            for (size_t i = 0; i < word.size() && c < screenColumns; ++i, ++c) {
                cells[2 * (r * screenColumns + c)] = static_cast<uint8_t>(word[i]);
                cells[2 * (r * screenColumns + c) + 1] = colour;
            }
            // One to three blanks follow a word. Both inner loops stop at the right edge, so a
            // long word is cut there and no cell of the row keeps an old value.
            for (int gap = 0; gap < 1 + w % 3 && c < screenColumns; ++gap, ++c) {
                cells[2 * (r * screenColumns + c)] = ' ';
                cells[2 * (r * screenColumns + c) + 1] = 0x07;
            }
            ++w;
        }
    }
    MoveCursor(25, 19);
}

constexpr int16_t listTop = 8;
constexpr int16_t listColumns[2] = {11, 42};
constexpr int16_t labelWidth = 29;

// Entries run down two columns of 11: entry 12 lies on row 8 + 1 = 9 at column 42. Only attributes
// are repainted; the label's characters stay.
void PaintBar(int entry, int16_t attribute) {
    PaintRectAttribute(static_cast<int16_t>(listTop + entry % 11), listColumns[entry / 11], 1,
                       labelWidth, attribute);
}

// The time of `change` is included in the average, so callbacks should stay cheap beside a render.
double MicrosecondsPerRender(int count, void (*change)(int)) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        change(i);
        RenderScreen();
    }
    const std::chrono::duration<double, std::micro> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / count;
}

}  // namespace

int main() {
    outputFd = memfd_create("render_bytes", 0);
    const int devNull = open("/dev/null", O_RDONLY);
    if (outputFd < 0 || devNull < 0) {
        std::perror("render_bytes");
        return 2;
    }
    TerminalUseDescriptors(devNull, outputFd);
    InitTextWindows();

    FillVariedScreen();
    const long fullPaint = RenderBytes();   // from nothing known: clear and every cell
    RendererAssumeShown(ScreenCells());

    FillScreenRect(1, 1, 25, 80, 0xDB, 0x09);
    OpenWindow(4, 8, 18, 67, 0x1F, 0x1F, 0, 0, 2, 0);
    OpenWindow(7, 9, 13, 65, 0x17, 0x17, 0, 0, 0, 0);
    for (int entry = 0; entry < 22; ++entry) {
        std::string label = "Entry " + std::to_string(entry + 1) + ": printer command label";
        // Every label is cut to the bar's width: "Entry 1: printer command label" has 30
        // characters and loses its last.
        label.resize(labelWidth, ' ');
        WriteTextAt(static_cast<int16_t>(listTop + entry % 11), listColumns[entry / 11], label, 0x17);
    }
    PaintBar(0, 0x70);
    const long panel = RenderBytes();

    // The old bar is restored and the new one painted before a single render, so the figure covers
    // both rows.
    PaintBar(0, 0x17);
    PaintBar(1, 0x70);
    const long move = RenderBytes();

    // Entries 1 and 12 share row 9, so this move changes the column alone.
    PaintBar(1, 0x17);
    PaintBar(12, 0x70);
    const long moveAcross = RenderBytes();

    const double unchangedUs = MicrosecondsPerRender(2000, [](int) {});
    // Continues from the bar left on entry 12: each pass clears what the previous one highlighted,
    // wrapping from 21 to 0. Another starting offset would leave a stray bar behind.
    const double moveUs = MicrosecondsPerRender(2000, [](int i) {
        PaintBar((i + 12) % 22, 0x17);
        PaintBar((i + 13) % 22, 0x70);
    });
    const double fullUs = MicrosecondsPerRender(200, [](int) { RendererInvalidate(); });

    const bool panelOk = panel < panelTarget;
    const bool moveOk = move < moveTarget && moveAcross < moveTarget;
    // The figures go through stdio to the real standard output, not into the memory file.
    std::printf("full repaint of a busy screen:  %6ld bytes\n", fullPaint);
    std::printf("pop-up panel over it:           %6ld bytes  (target < %ld)  %s\n", panel, panelTarget,
                panelOk ? "ok" : "OVER");
    std::printf("highlight bar, next entry:      %6ld bytes  (target < %ld)  %s\n", move, moveTarget,
                move < moveTarget ? "ok" : "OVER");
    std::printf("highlight bar, other column:    %6ld bytes  (target < %ld)  %s\n", moveAcross,
                moveTarget, moveAcross < moveTarget ? "ok" : "OVER");
    std::printf("render time: unchanged %.1f us, bar move %.1f us, full repaint %.1f us\n",
                unchangedUs, moveUs, fullUs);
    TerminalUseDescriptors(STDIN_FILENO, STDOUT_FILENO);
    return panelOk && moveOk ? 0 : 1;
}
