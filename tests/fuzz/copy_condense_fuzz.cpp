// The condensing screen copy (on its own thread, with its condensers) against
// the copy fed every byte at once: fed the same output in reads of the same
// sizes, wherever both stand on a boundary they show the same screen, cursor,
// pen and modes, and a pop-up would write the same bytes (mode resets,
// repaint, restores, the resets at the end).
//
// Input: four bytes of set-up, then the output. The first byte picks the size
// (80x25, 240x70, 80x24, 1x1 or a small one from the next two bytes), the
// fourth seeds the read sizes. With the first byte's top bit clear, the rest
// is the output itself: 0xFF N repeats what came since the last 0xFF (or the
// start) 1 + 4 N times over in all, so that short inputs reach the screenfuls
// the condensers need, and 0xFE compares the copies there too (neither byte
// is ever part of UTF-8). With it set, the rest is pairs of bytes, a piece
// and its argument: the benchmark's workloads (lines, repaints, runs), the
// sequences that move, scroll and erase between them, and a pop-up opening
// and closing (what it writes into the copy) or the terminal resized.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "bench/workloads.h"
#include "platform/linux/host/screen_copy.h"
#include "tests/fuzz/visible_bytes.h"

namespace {

constexpr size_t mostOutput = 256 * 1024;
constexpr uint8_t repeatMark = 0xFF;
constexpr uint8_t checkMark = 0xFE;

// Shows the first line (row) where the two differ, from a little before the
// first differing byte, and aborts.
[[noreturn]] void Differ(const char* what, const std::string& condensed, const std::string& exact, size_t at) {
    size_t first = 0;
    while (first < condensed.size() && first < exact.size() && condensed[first] == exact[first]) ++first;
    const size_t lineStart = first == 0 ? 0 : condensed.rfind('\n', first - 1) + 1;   // npos + 1 is 0
    const int line = static_cast<int>(std::count(condensed.begin(), condensed.begin() + static_cast<long>(lineStart), '\n'));
    const size_t from = std::max(lineStart, first > 120 ? first - 120 : 0);
    const auto part = [from](const std::string& text) {
        const size_t end = std::min(text.find('\n', from), std::min(text.size(), from + 400));
        return Visible(std::string_view(text).substr(std::min(from, text.size()), end - std::min(from, end)));
    };
    std::fprintf(stderr, "%s differ after output byte %zu, line %d, from its byte %zu\n condensed:  %s\n every byte: %s\n",
                 what, at, line, from - lineStart, part(condensed).c_str(), part(exact).c_str());
    std::abort();
}

void ExpectSame(const char* what, const std::string& condensed, const std::string& exact, size_t at) {
    if (condensed != exact) Differ(what, condensed, exact, at);
}

std::string ModesText(const TerminalModes& m) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "ckm %d kp %d origin %d wrap %d insert %d reverse %d lrmm %d paste %d alt %d focus %d mouse %u "
                  "margins %d,%d g0 %c g1 %c so %d",
                  m.applicationCursorKeys, m.applicationKeypad, m.originMode, m.autoWrap, m.insertMode,
                  m.reverseVideo, m.leftRightMargins, m.bracketedPaste, m.alternateScreen, m.focusEvents,
                  static_cast<unsigned>(m.mouseModes), m.marginTop, m.marginBottom, m.g0, m.g1, m.shiftOut);
    return text;
}

// Compares the copies where both stand on a boundary.
void Compare(ScreenCopy& condensed, ScreenCopy& exact, int rows, int columns, size_t at) {
    if (condensed.AtBoundary() != exact.AtBoundary()) {
        std::fprintf(stderr, "boundary differs at output byte %zu: condensed %d, every byte %d\n", at,
                     condensed.AtBoundary(), exact.AtBoundary());
        std::abort();
    }
    if (!exact.AtBoundary()) return;
    ExpectSame("screens", condensed.Dump(), exact.Dump(), at);
    ExpectSame("pending wraps", condensed.PendingWrap() ? "pending" : "none", exact.PendingWrap() ? "pending" : "none",
               at);
    ExpectSame("cursor visibility", condensed.CursorVisible() ? "shown" : "hidden",
               exact.CursorVisible() ? "shown" : "hidden", at);
    ExpectSame("modes", ModesText(condensed.Modes()), ModesText(exact.Modes()), at);
    ExpectSame("mode resets", condensed.ModeResets(), exact.ModeResets(), at);
    ExpectSame("repaints", condensed.Repaint(nullptr, nullptr, 0, 0, rows, columns),
               exact.Repaint(nullptr, nullptr, 0, 0, rows, columns), at);
    ExpectSame("restores", condensed.Restores(), exact.Restores(), at);
    ExpectSame("end resets", condensed.EndResets(), exact.EndResets(), at);
}

// What is done to both copies once the output up to `at` is fed.
struct Step {
    enum Kind { compare, popUp, resize } kind;
    size_t at;
    int rows = 0;
    int columns = 0;
};

// The output of pairs (piece, argument) from `data` for a screen of `rows`
// x `columns`, and the steps along it.
void Compose(const uint8_t* data, size_t size, int rows, int columns, std::string& output,
             std::vector<Step>& steps) {
    size_t chunk = 0;
    for (size_t i = 0; i + 1 < size && output.size() <= mostOutput; i += 2) {
        const int piece = data[i] % 27;
        const int arg = data[i + 1];
        workloads::Random random(static_cast<uint64_t>(arg) * 977 + i);
        std::string out;
        const auto number = [](int n) { return std::to_string(n); };
        switch (piece) {
        case 0: workloads::AppendPlainLine(out, random, columns); break;
        case 1: workloads::AppendSgrLine(out, random, columns); break;
        case 2: workloads::AppendFrame(out, random, rows, columns); break;
        case 3: workloads::AppendWrappingLine(out, random, columns); break;
        case 4: workloads::AppendText(out, random, 16 + arg * 8, 20); break;
        case 5: workloads::AppendUtf8Line(out, random, columns); break;
        case 6: out = "\x1b[" + number(arg % 40) + "b"; break;
        case 7: workloads::AppendCup(out, 1 + arg % (rows + 1), 1 + (arg * 7) % (columns + 1)); break;
        case 8:
            out = arg % 4 == 0 ? "\x1b[r" : "\x1b[" + number(1 + arg % rows) + ";" + number(1 + (arg / 4) % rows) + "r";
            break;
        case 9: out = arg % 2 == 0 ? "\x1b[?1049h" : (arg % 4 == 1 ? "\x1b[?1049l" : "\x1b[?47h"); break;
        case 10: {
            static const char* const erases[] = {"\x1b[K", "\x1b[1K", "\x1b[2K", "\x1b[J", "\x1b[1J", "\x1b[2J", "\x1b[3J",
                                                 "\x1b[H\x1b[2J", "\x1b[3X"};
            out = erases[arg % 9];
            break;
        }
        case 11: {
            static const char* const moves[] = {"\x1b[L", "\x1b[2M", "\x1b[S", "\x1b[3T", "\x1b" "D", "\x1b" "M", "\x1b[2@", "\x1b[P"};
            out = moves[arg % 8];
            break;
        }
        case 12: workloads::AppendSgr(out, random); break;
        case 13: {
            static const char* const modes[] = {"\x1b[?7l", "\x1b[?7h", "\x1b[4h", "\x1b[4l", "\x1b[?6h", "\x1b[?6l",
                                                "\x1b[?25l", "\x1b[?25h", "\x1b(0", "\x1b(B", "\x0e", "\x0f"};
            out = modes[arg % 12];
            break;
        }
        case 14: {
            static const char* const controls[] = {"\r\n", "\n", "\r", "\b", "\t", "\x1b" "7", "\x1b" "8", "\x1b[s", "\x1b[u"};
            out = controls[arg % 9];
            break;
        }
        case 15: {
            // Repeats what came since the last repeat.
            const std::string part = output.substr(chunk);
            for (int k = 0; k < 4 * arg && output.size() <= mostOutput; ++k) output += part;
            chunk = output.size();
            continue;
        }
        case 16: steps.push_back({Step::compare, output.size()}); continue;
        case 17: out = std::string(1, static_cast<char>(arg)); break;
        case 18: {
            static const char* const glyphs[] = {"\xe4\xb8\xad", "e\xcc\x81", "\xf0\x9f\x98\x80", "\xc3\xa9", "\xe2\x94\x80", "\xcc\x81"};
            out = glyphs[arg % 6];
            break;
        }
        case 19: for (int k = 0; k <= arg; ++k) workloads::AppendPlainLine(out, random, columns); break;
        case 20: for (int k = 0; k <= arg % 8; ++k) workloads::AppendFrame(out, random, rows, columns); break;
        case 21: workloads::AppendText(out, random, (1 + arg) * columns, arg % 3 == 0 ? 0 : 9); break;
        case 22: out = "\x1b[" + number(1 + arg % rows) + "d"; break;
        case 23: out = "\x1b[" + number(1 + arg % columns) + "G"; break;
        case 24: for (int k = 0; k <= arg % 16; ++k) workloads::AppendSgrLine(out, random, columns); break;
        case 25: steps.push_back({Step::popUp, output.size()}); continue;
        default:
            rows = 1 + arg % 30;
            columns = 1 + (arg * 37) % 250;
            steps.push_back({Step::resize, output.size(), rows, columns});
            continue;
        }
        output += workloads::WithOnlcr(out);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    int rows = 25;
    int columns = 80;
    switch (data[0] % 8) {
    case 0: case 1: break;
    case 2: rows = 70; columns = 240; break;
    case 3: rows = 24; columns = 80; break;
    case 4: rows = 1; columns = 1; break;
    default:
        rows = 1 + data[1] % 12;
        columns = 1 + data[2] % 40;
        break;
    }
    uint32_t seed = data[3];

    // The output, its repeats expanded, and where to compare.
    std::string output;
    std::vector<Step> steps;
    size_t chunk = 0;
    if ((data[0] & 0x80) != 0) Compose(data + 4, size - 4, rows, columns, output, steps);
    for (size_t i = 4; i < size && output.size() <= mostOutput && (data[0] & 0x80) == 0; ++i) {
        const uint8_t byte = data[i];
        if (byte == checkMark) {
            steps.push_back({Step::compare, output.size()});
        } else if (byte == repeatMark) {
            const size_t times = i + 1 < size ? 4u * data[++i] : 0;
            const std::string part = output.substr(chunk);
            for (size_t k = 0; k < times && output.size() <= mostOutput; ++k) output += part;
            chunk = output.size();
        } else {
            output += static_cast<char>(byte);
        }
    }
    output.resize(std::min(output.size(), mostOutput));
    steps.push_back({Step::compare, output.size()});
    // COPY_CONDENSE_OUTPUT=FILE keeps the output composed, to look at or to
    // feed again in the raw form; the steps along it go to stderr.
    if (const char* keep = std::getenv("COPY_CONDENSE_OUTPUT")) {
        if (FILE* file = std::fopen(keep, "wb")) {
            std::fwrite(output.data(), 1, output.size(), file);
            std::fclose(file);
        }
        static const char* const kinds[] = {"compare", "pop-up", "resize"};
        for (const Step& step : steps) {
            std::fprintf(stderr, "%s at %zu", kinds[step.kind], step.at);
            if (step.kind == Step::resize) std::fprintf(stderr, " to %dx%d", step.columns, step.rows);
            std::fprintf(stderr, "\n");
        }
    }

    // The watchdog's limit far off: under the sanitizers a busy machine
    // would otherwise renew the copy (see Unreliable) in the middle.
    ScreenCopy condensed(rows, columns, true, std::chrono::minutes(10));
    ScreenCopy exact(rows, columns, false);
    size_t pos = 0;
    for (const Step& step : steps) {
        const size_t check = std::min(step.at, output.size());
        while (pos < check) {
            seed = seed * 1103515245u + 12345u;
            // Mostly short reads, now and then a long one as a flood gives.
            const size_t most = (seed >> 28) == 0 ? 65536 : (seed >> 28) < 4 ? 4096 : 64;
            const size_t n = std::min<size_t>(check - pos, 1 + (seed >> 8) % most);
            const std::string_view bytes = std::string_view(output).substr(pos, n);
            condensed.Feed(bytes);
            exact.Feed(bytes);
            pos += n;
        }
        // A copy renewed by the watchdog knows it does not hold the screen.
        if (condensed.Unreliable()) return 0;
        if (step.kind == Step::resize) {
            condensed.Resize(step.rows, step.columns);
            exact.Resize(step.rows, step.columns);
            rows = step.rows;
            columns = step.columns;
        }
        Compare(condensed, exact, rows, columns, pos);
        if (step.kind == Step::popUp && exact.AtBoundary()) {
            // What a pop-up writes into the copy: the mode resets when it
            // opens, the repaint and restores when it closes.
            for (ScreenCopy* copy : {&condensed, &exact}) {
                copy->Write(copy->ModeResets());
                copy->Write(copy->Repaint(nullptr, nullptr, 0, 0, rows, columns) + copy->Restores());
            }
            Compare(condensed, exact, rows, columns, pos);
        }
    }
    return 0;
}
