// Where a run of printable ASCII text ends, and where the next control is:
// every byte value at every place of a run long enough for the sixteen- and
// eight-byte steps and the last bytes one by one, from several starts, and
// nothing read past the end.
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

TEST(TextScan, FirstControlIsTheFirstC0ControlOrDel) {
    constexpr size_t size = 40;
    for (int value = 0; value < 256; ++value) {
        const char byte = static_cast<char>(value);
        const bool control = value < 0x20 || value == 0x7F;
        for (size_t at = 0; at < size; ++at) {
            // Bytes of every kind around it, a control just past the end.
            std::string bytes;
            for (size_t k = 0; k < size; ++k) bytes += "x\xc3\xa9\xff\x80 ~"[k % 7];
            bytes += '\r';
            bytes[at] = byte;
            for (const size_t from : {size_t{0}, size_t{1}, size_t{7}, size_t{17}}) {
                if (from > at) continue;
                EXPECT_EQ(FirstControl(bytes.data(), from, size), control ? at : size)
                    << "byte " << value << " at " << at << " from " << from;
            }
        }
    }
}

// Two controls: the first one counts, also where the second stands in the
// same eight or sixteen bytes.
TEST(TextScan, FirstControlOfTwo) {
    const char controls[] = {'\0', '\t', '\x1b', '\x1f', '\x7f'};
    for (size_t first = 0; first < 33; ++first) {
        for (size_t second = first + 1; second < 34; ++second) {
            for (const char a : controls) {
                for (const char b : controls) {
                    std::string bytes(34, '\xe4');
                    bytes[first] = a;
                    bytes[second] = b;
                    EXPECT_EQ(FirstControl(bytes.data(), 0, bytes.size()), first) << first << " " << second;
                }
            }
        }
    }
}

}  // namespace
