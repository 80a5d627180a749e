// The screen copy stays exact whatever it condenses: every workload of the
// relay benchmark (seeded), fed in reads of odd sizes through the copy's
// thread and condensers, gives the very screen (cells, attributes, cursor,
// pen) and modes that libvterm fed every byte gives, at every point checked.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "bench/workloads.h"
#include "platform/linux/host/screen_copy.h"

namespace {

using workloads::Kind;

struct Size {
    int rows;
    int columns;
};

constexpr Size sizes[] = {{25, 80}, {70, 240}, {7, 33}};

// Feeds `stream` to both copies in reads of seeded sizes and compares them
// every few reads and at the end.
void ExpectSameScreens(const std::string& stream, Size size, uint64_t seed, const std::string& what) {
    ScreenCopy condensed(size.rows, size.columns, true);
    ScreenCopy exact(size.rows, size.columns, false);
    workloads::Random random(seed);
    size_t pos = 0;
    int read = 0;
    while (pos < stream.size()) {
        size_t length = std::min<size_t>(stream.size() - pos, 1 + random.Below(random.OneIn(4) ? 16 : 40000));
        // Reads end on whole UTF-8 characters: libvterm takes a character
        // split across two writes as broken.
        while (pos + length < stream.size() && (static_cast<uint8_t>(stream[pos + length]) & 0xC0) == 0x80) ++length;
        const std::string_view bytes = std::string_view(stream).substr(pos, length);
        condensed.Feed(bytes);
        exact.Feed(bytes);
        pos += length;
        if (++read % 9 == 0 || pos == stream.size()) {
            ASSERT_EQ(condensed.Dump(), exact.Dump()) << what << " at byte " << pos;
            ASSERT_EQ(condensed.AtBoundary(), exact.AtBoundary()) << what << " at byte " << pos;
            const TerminalModes& a = condensed.Modes();
            const TerminalModes& b = exact.Modes();
            ASSERT_TRUE(a.autoWrap == b.autoWrap && a.marginTop == b.marginTop && a.marginBottom == b.marginBottom &&
                        a.alternateScreen == b.alternateScreen && a.originMode == b.originMode)
                << what << " at byte " << pos;
        }
    }
}

TEST(ScreenCopyExact, EveryWorkloadGivesTheScreenOfEveryByte) {
    for (const Size size : sizes) {
        for (Kind kind : workloads::allKinds) {
            for (uint64_t seed = 1; seed <= 2; ++seed) {
                // Enough for several screenfuls of every kind, runs cut more than once.
                const size_t bytes = static_cast<size_t>(size.rows * size.columns) * 12 + 4096;
                const std::string stream =
                    workloads::WithOnlcr(workloads::Generate(kind, size.rows, size.columns, bytes, seed));
                ExpectSameScreens(stream, size, seed * 7 + 1,
                                  std::string(workloads::Name(kind)) + " " + std::to_string(size.columns) + "x" +
                                      std::to_string(size.rows) + " seed " + std::to_string(seed));
            }
        }
    }
}

// The kinds one after another in pieces of every length, so that each
// condenser is left in every state for another.
TEST(ScreenCopyExact, WorkloadsMixedGiveTheScreenOfEveryByte) {
    for (const Size size : sizes) {
        for (uint64_t seed = 1; seed <= 3; ++seed) {
            workloads::Random random(seed);
            std::string stream;
            for (int piece = 0; piece < 40; ++piece) {
                const Kind kind = workloads::allKinds[random.Below(6)];
                const size_t bytes = 1 + static_cast<size_t>(random.Below(size.rows * size.columns * 3));
                std::string part = workloads::Generate(kind, size.rows, size.columns, bytes, seed * 100 + piece);
                part.resize(std::min(part.size(), bytes));   // cut anywhere, even inside a sequence
                stream += workloads::WithOnlcr(part);
            }
            ExpectSameScreens(stream, size, seed,
                              "mixed " + std::to_string(size.columns) + "x" + std::to_string(size.rows) + " seed " +
                                  std::to_string(seed));
        }
    }
}

// A long run of text cut at every column, the last one (where a wrap is
// left pending) included, and with its pen changing along the way.
TEST(ScreenCopyExact, LongRunsCutAtEveryColumn) {
    for (int read = 100; read < 140; ++read) {
        ScreenCopy condensed(5, 10, true);
        ScreenCopy exact(5, 10, false);
        const std::string start = "\x1b[3;4H";
        condensed.Feed(start);
        exact.Feed(start);
        for (int i = 0; i < 12; ++i) {
            std::string bytes;
            for (int k = 0; k < read; ++k) {
                if (k % 37 == 5) bytes += "\x1b[3" + std::to_string((i + k) % 8) + "m";
                bytes += static_cast<char>('a' + (i * 7 + k) % 26);
            }
            condensed.Feed(bytes);
            exact.Feed(bytes);
            ASSERT_EQ(condensed.Dump(), exact.Dump()) << "reads of " << read << ", read " << i;
        }
    }
}

}  // namespace
