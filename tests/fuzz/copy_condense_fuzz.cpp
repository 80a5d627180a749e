// The condensing screen copy (on its own thread, with its condensers) against
// the copy fed every byte at once: fed the same output in reads of the same
// sizes, wherever both stand on a boundary they show the same screen, cursor,
// pen and modes, and a pop-up would write the same bytes (mode resets,
// repaint, restores, the resets at the end).
//
// Input: four bytes of set-up, then the output. The first byte picks the size
// (80x25, 240x70, 80x24, 1x1 or a small one from the next two bytes), the
// fourth seeds the read sizes. In the output 0xFF N repeats what came since
// the last 0xFF (or the start) 1 + 4 N times over in all, so that short
// inputs reach the screenfuls the condensers need; 0xFE compares the copies
// there too. Neither byte is ever part of UTF-8.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "platform/linux/host/screen_copy.h"

namespace {

constexpr size_t mostOutput = 256 * 1024;
constexpr uint8_t repeatMark = 0xFF;
constexpr uint8_t checkMark = 0xFE;

// Escapes and bytes beyond ASCII as \e and \xNN.
std::string Visible(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        char hex[8];
        if (c == 0x1B) {
            out += "\\e";
        } else if (c < 0x20 || c >= 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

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
    std::basic_string<size_t> checks;
    size_t chunk = 0;
    for (size_t i = 4; i < size && output.size() <= mostOutput; ++i) {
        const uint8_t byte = data[i];
        if (byte == checkMark) {
            checks.push_back(output.size());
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
    checks.push_back(output.size());

    // The watchdog's limit far off: under the sanitizers a busy machine
    // would otherwise renew the copy (see Unreliable) in the middle.
    ScreenCopy condensed(rows, columns, true, std::chrono::minutes(10));
    ScreenCopy exact(rows, columns, false);
    size_t pos = 0;
    for (const size_t check : checks) {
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
        Compare(condensed, exact, rows, columns, pos);
    }
    return 0;
}
