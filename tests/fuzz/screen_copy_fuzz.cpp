// The screen copy over any output, fed in reads of varying sizes: it never
// crashes or hangs, and its exact repaint (with the mode resets before and
// the restores after, as a pop-up writes them) fed into a fresh emulator of
// the same size and scrolling margins gives the same cells, cursor and pen as
// the copy, as a viewer sees them.
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/host/screen_copy.h"
#include "tests/fuzz/visible_bytes.h"

namespace {

// A dump with blanks as a viewer sees them: a blank shows only its
// colours, reverse, underline and strike-through, not bold, italic, blink
// or its font (the repaint may erase it rather than write it).
std::string Visibly(const std::string& dump) {
    std::string out;
    size_t i = 0;
    while (i < dump.size()) {
        const size_t sgr = dump.find("\x1b[", i);
        if (sgr == std::string::npos) {
            out.append(dump, i, std::string::npos);
            break;
        }
        const size_t end = dump.find('m', sgr);
        const std::string text = dump.substr(i, sgr - i);
        std::string pen = dump.substr(sgr + 2, end - sgr - 2);
        // (A blank may follow a row's start or a wide character's right
        // half, which the dump writes as '>' with no pen of its own.)
        const bool blank = text == " " || (text.size() > 1 && text.back() == ' ' &&
                                           (text[text.size() - 2] == '\n' || text[text.size() - 2] == '>'));
        if (blank) {
            std::string kept;
            size_t p = 0;
            int colourLeft = 0;
            while (p <= pen.size()) {
                const size_t q = std::min(pen.find(';', p), pen.size());
                const std::string part = pen.substr(p, q - p);
                const int n = part.empty() ? 0 : std::atoi(part.c_str());
                if (colourLeft > 0) {
                    kept += ";" + part;
                    --colourLeft;
                } else if (n == 38 || n == 48) {
                    kept += ";" + part;
                    colourLeft = pen.compare(q + 1, 2, "5;") == 0 ? 2 : 4;
                } else if (part == "4" || part == "21" || part == "4:3" || n == 7 || n == 9 || (n >= 30 && n <= 49) ||
                           (n >= 90 && n <= 107)) {
                    kept += ";" + part;
                }
                p = q + 1;
            }
            pen = "0" + kept;
        }
        out += text + "\x1b[" + pen + "m";
        i = end + 1;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int rows = 1 + data[0] % 30;
    const int columns = 1 + data[1] % 100;
    uint32_t seed = data[2];
    const bool condense = (seed & 1) != 0;
    const std::string_view stream(reinterpret_cast<const char*>(data + 3), size - 3);

    ScreenCopy copy(rows, columns, condense);
    for (size_t pos = 0; pos < stream.size();) {
        seed = seed * 1103515245u + 12345u;
        const size_t n = std::min<size_t>(stream.size() - pos, 1 + (seed >> 16) % 64);
        copy.Feed(stream.substr(pos, n));
        pos += n;
    }

    // A pop-up comes only when the output stands on a boundary.
    if (!copy.AtBoundary()) return 0;

    ScreenCopy fresh(rows, columns, false);
    // The real terminal has the scrolling margins the output set; the
    // pop-up leaves them alone.
    const TerminalModes& modes = copy.Modes();
    if (modes.marginTop != 0 || modes.marginBottom != 0)
        fresh.Write("\x1b[" + std::to_string(modes.marginTop) + ";" +
                    (modes.marginBottom != 0 ? std::to_string(modes.marginBottom) : "") + "r");
    fresh.Write(copy.ModeResets());
    fresh.Write(copy.Repaint(nullptr, nullptr, 0, 0, rows, columns));
    fresh.Write(copy.Restores());
    const std::string want = Visibly(copy.Dump());
    const std::string got = Visibly(fresh.Dump());
    if (want != got) {
        // The rows that differ, one line each.
        size_t a = 0;
        size_t b = 0;
        for (int row = 0; a < want.size() || b < got.size(); ++row) {
            const size_t aEnd = std::min(want.find('\n', a), want.size());
            const size_t bEnd = std::min(got.find('\n', b), got.size());
            if (want.compare(a, aEnd - a, got, b, bEnd - b) != 0) {
                std::fprintf(stderr, "row %d\n copy:      %s\n repainted: %s\n", row,
                             Visible(want.substr(a, aEnd - a)).c_str(), Visible(got.substr(b, bEnd - b)).c_str());
            }
            a = aEnd + 1;
            b = bEnd + 1;
        }
        std::abort();
    }
    return 0;
}
