// Where a run of printable ASCII text ends: every byte value at every place
// of a run long enough for the sixteen- and eight-byte steps and the last
// bytes one by one, from several starts, and nothing read past the end.
#include "platform/linux/host/text_scan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TextScan, PrintableAsciiEndsAtTheFirstOtherByte) {
    constexpr size_t size = 40;
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        const bool printable = value >= 0x20 && value <= 0x7E;
        for (size_t at = 0; at < size; ++at) {
            // A byte that stops the run just past the end: not read.
            std::string bytes(size, 'x');
            bytes += '\x1b';
            bytes[at] = byte;
            for (const size_t from : {size_t{0}, size_t{1}, size_t{7}, size_t{17}}) {
                if (from > at) continue;
                EXPECT_EQ(PrintableAsciiEnd(bytes.data(), from, size), printable ? size : at)
                    << "byte " << value << " at " << at << " from " << from;
            }
        }
    }
}

}  // namespace
