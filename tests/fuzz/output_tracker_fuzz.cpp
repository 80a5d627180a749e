// The output tracker over any output: the same stream split at any place
// gives the same boundary and the same modes, and FeedLine always takes
// one to `size` bytes, ending at a line feed when it says so.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/linux/host/output_tracker.h"

namespace {

bool SameModes(const TerminalModes& a, const TerminalModes& b) {
    return a.applicationCursorKeys == b.applicationCursorKeys && a.applicationKeypad == b.applicationKeypad &&
           a.originMode == b.originMode && a.autoWrap == b.autoWrap && a.insertMode == b.insertMode &&
           a.reverseVideo == b.reverseVideo && a.leftRightMargins == b.leftRightMargins &&
           a.bracketedPaste == b.bracketedPaste && a.alternateScreen == b.alternateScreen &&
           a.focusEvents == b.focusEvents && a.mouseModes == b.mouseModes && a.marginTop == b.marginTop &&
           a.marginBottom == b.marginBottom && a.g0 == b.g0 && a.g1 == b.g1 && a.shiftOut == b.shiftOut;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte chooses where the stream is cut.
    const size_t step = 1 + data[0] % 7;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const size_t length = size - 1;

    OutputTracker whole;
    whole.Feed(std::string_view(bytes, length));

    OutputTracker pieces;
    for (size_t pos = 0; pos < length; pos += step) {
        const size_t n = length - pos < step ? length - pos : step;
        pieces.Feed(std::string_view(bytes + pos, n));
    }

    OutputTracker lines;
    for (size_t pos = 0; pos < length;) {
        bool lineEnded = false;
        const size_t taken = lines.FeedLine(bytes + pos, length - pos, lineEnded);
        if (taken == 0 || taken > length - pos) std::abort();
        if (lineEnded != (bytes[pos + taken - 1] == '\n' || bytes[pos + taken - 1] == 0x0B ||
                          bytes[pos + taken - 1] == 0x0C) && lineEnded) {
            std::abort();
        }
        pos += taken;
    }

    if (whole.AtBoundary() != pieces.AtBoundary() || whole.AtBoundary() != lines.AtBoundary()) std::abort();
    if (!SameModes(whole.Modes(), pieces.Modes()) || !SameModes(whole.Modes(), lines.Modes())) std::abort();
    if (whole.LastLineSimple() != lines.LastLineSimple()) std::abort();
    return 0;
}
