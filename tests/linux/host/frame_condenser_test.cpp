// The frame condenser on its own: what it reads from a CSI sequence, which
// sequences it holds and which give everything to the sink, and that output
// fed in pieces of any size gives the sink what it gives fed at once.
#include "platform/linux/host/frame_condenser.h"

#include <gtest/gtest.h>

#include "platform/linux/host/sgr_extras_scan.h"

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

// What reached the sink, each cut marked.
struct Record {
    std::string out;
    static void Sink(void* user, const char* data, size_t size) {
        static_cast<Record*>(user)->out += "[" + std::string(data, size) + "]";
    }
    static void BeforeCut(void* user) { static_cast<Record*>(user)->out += "<cut>"; }
};

// The parameters of the last SGR it was asked about.
std::string lastRead;
bool recordedAccept = true;
bool RecordSgr(const char* parameters, const char* stop) {
    lastRead = std::string(parameters, stop);
    return recordedAccept;
}

std::string Cup(int row, int column) { return "\x1b[" + std::to_string(row) + ";" + std::to_string(column) + "H"; }

// Whole repaints of a rows x columns screen with the sequences the
// condenser holds: colours, the cursor hidden and shown, margins, erases,
// text to the last column.
std::string Repaints(int rows, int columns, int count) {
    static const char* const pens[] = {"\x1b[0m", "\x1b[1;31m", "\x1b[38;5;196m", "\x1b[48;2;10;20;30m",
                                       "\x1b[m",  "\x1b[7m",    "\x1b[;4m",       "\x1b[38;2;1;2;3;48;5;17m"};
    std::string out = "\x1b[?25l\x1b[1;" + std::to_string(rows) + "r";
    for (int frame = 0; frame < count; ++frame) {
        if (frame % 3 == 2) out += "\x1b[H\x1b[2J";
        for (int row = 1; row <= rows; ++row) {
            out += Cup(row, 1) + pens[(frame + row) % 8];
            const int width = (frame * 7 + row * 3) % (columns + 1);
            out += std::string(static_cast<size_t>(width), static_cast<char>('a' + (frame + row) % 26));
            if (width < columns) out += row % 2 == 0 ? "\x1b[K" : "\x1b[0K";
        }
        out += "\x1b[0m\x1b[?25h" + Cup(1 + frame % rows, 1 + frame % columns) + "\x1b[1;3m";
    }
    return out;
}

struct Outcome {
    std::string out;
    std::string held;
    int pendingWrap;
    bool between;
};

// `output` fed in pieces of the sizes `pieces` gives (cycled).
Outcome FedIn(const std::string& output, const std::vector<size_t>& pieces, bool accept) {
    Record record;
    FrameCondenser condenser(&Record::Sink, &record, accept ? &RecordSgr : nullptr, FrameCondenser::everyNumber,
                             &Record::BeforeCut);
    size_t n = 0;
    for (size_t pos = 0; pos < output.size(); ++n) {
        const size_t size = std::min(pieces[n % pieces.size()], output.size() - pos);
        condenser.Feed(output.data() + pos, size, 6, 20);
        pos += size;
    }
    return {record.out, std::string(condenser.Held()), condenser.PendingWrap(), condenser.BetweenSequences()};
}

TEST(FrameCondenser, PiecesOfAnySizeGiveWhatOneFeedGives) {
    // Ends inside a sequence, so that what is held then is compared too.
    const std::string output = Repaints(6, 20, 40) + "\x1b[38;5";
    for (const bool accept : {false, true}) {
        const Outcome whole = FedIn(output, {output.size()}, accept);
        // Repaints were cut, none of them reaching the sink: what came
        // before each left of the margins, the cursor's visibility and the
        // pen is held before the move that starts what is held (the last
        // repaint, from the move before it on).
        EXPECT_EQ(whole.out.find('['), std::string::npos) << whole.out;
        EXPECT_NE(whole.out.find("<cut><cut>"), std::string::npos) << whole.out;
        const std::string leftAfter[] = {"\x1b[1;6r\x1b[?25l" + Cup(1, 1), "\x1b[1;6r\x1b[?25h\x1b[0m" + Cup(1, 1),
                                         "\x1b[1;6r\x1b[?25h\x1b[0m\x1b[1;3m" + Cup(1, 1)};
        for (int n = 1; n <= 3; ++n) {
            const Outcome repaints = FedIn(Repaints(6, 20, n), {size_t{1} << 20}, accept);
            EXPECT_EQ(repaints.held.rfind(leftAfter[n - 1], 0), 0u) << n << ": " << repaints.held;
        }
        EXPECT_EQ(whole.held.rfind("\x1b[1;6r\x1b[?25h\x1b[0m" + Cup(3, 19) + "\x1b[1;3m" + Cup(1, 1), 0), 0u)
            << whole.held;
        EXPECT_EQ(whole.held.substr(whole.held.size() - 6), "\x1b[38;5");
        EXPECT_FALSE(whole.between);
        std::mt19937 random(13);
        std::vector<size_t> sizes;
        for (int n = 0; n < 500; ++n) sizes.push_back(1 + random() % 70);
        for (const std::vector<size_t>& pieces : std::vector<std::vector<size_t>>{{1}, {2}, {3, 1, 64}, sizes}) {
            const Outcome split = FedIn(output, pieces, accept);
            EXPECT_EQ(split.out, whole.out) << "pieces of " << pieces[0] << ", accept " << accept;
            EXPECT_EQ(split.held, whole.held);
            EXPECT_EQ(split.pendingWrap, whole.pendingWrap);
            EXPECT_EQ(split.between, whole.between);
        }
    }
}

// Asked about an SGR, the condenser gives the bytes between "ESC [" and
// the final byte, of any form.
TEST(FrameCondenser, AsksAboutTheParametersOfAnSgr) {
    const struct Case {
        std::string parameters;
    } cases[] = {
        {""},
        {"0"},
        {"1;31"},
        {";4"},
        {"38;5;196"},
        {"38;05;2"},
        {"0005"},
        {"7;42;123;1234;007;00"},
        {"12345;99999999999;7"},
        {"1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16"},
        {"1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17"},
        {"4:3"},
        {"38:2::1:2:3;1"},
    };
    for (const Case& c : cases) {
        Record record;
        FrameCondenser condenser(&Record::Sink, &record, &RecordSgr);
        const std::string sgr = "\x1b[" + c.parameters + "m";
        lastRead = "not asked";
        recordedAccept = true;
        condenser.Feed(sgr.data(), sgr.size(), 6, 20);
        EXPECT_EQ(lastRead, c.parameters) << c.parameters;
        EXPECT_EQ(std::string(condenser.Held()), sgr) << c.parameters;
        // Refused, it goes to the sink with everything held.
        recordedAccept = false;
        condenser.Feed(sgr.data(), sgr.size(), 6, 20);
        EXPECT_EQ(record.out, "[" + sgr + sgr + "]") << c.parameters;
        EXPECT_FALSE(condenser.Holding());
    }
    recordedAccept = true;
}

TEST(FrameCondenser, HoldsOnlyTheSequencesItFollows) {
    const std::string sixtyThree(63, '1');
    const struct Case {
        std::string sequence;
        bool held;
    } cases[] = {
        {"\x1b[5;10H", true},
        {"\x1b[H", true},
        {"\x1b[?25l", true},
        {"\x1b[?25;1l", false},
        {"\x1b[?1049h", false},
        {"\x1b[>c", false},
        {"\x1b[1 q", false},        // an intermediate
        {"\x1b[1?h", false},        // a prefix not first
        {"\x1b[1\x7fm", false},
        {"\x1b[1\xa0m", false},
        {"\x1b[1\nm", false},       // a control inside
        {"\x1b[1:2H", false},
        {"\x1b[4:3m", true},        // (no SGR rule here)
        {"\x1b(B", false},
        {"\x1b[2;5r", true},
        {"\x1b[3L", true},
        {"\x1b[5y", false},
        // As long as a sequence may be, and one byte longer.
        {"\x1b[" + sixtyThree + "H", true},
        {"\x1b[" + sixtyThree + "1H", false},
        {"\x1b[" + sixtyThree + ";H", false},
    };
    for (const Case& c : cases) {
        Record record;
        FrameCondenser condenser(&Record::Sink, &record);
        const std::string output = "ab" + c.sequence + "cd";
        condenser.Feed(output.data(), output.size(), 6, 20);
        if (c.held) {
            EXPECT_EQ(std::string(condenser.Held()), output) << c.sequence;
            EXPECT_EQ(record.out, "") << c.sequence;
        } else {
            EXPECT_FALSE(condenser.Holding()) << c.sequence;
            EXPECT_EQ(record.out, "[" + output + "]") << c.sequence;
        }
    }
}

// Feeds one SGR of `parameters`, refused if asked about: whether the
// condenser asked about it, and held it when it did not.
void ExpectAskedAbout(FrameCondenser& condenser, const std::string& parameters, bool asked) {
    const std::string sgr = "\x1b[" + parameters + "m";
    lastRead = "not asked";
    recordedAccept = false;
    condenser.Feed(sgr.data(), sgr.size(), 6, 20);
    recordedAccept = true;
    EXPECT_EQ(lastRead, asked ? parameters : "not asked") << parameters;
    EXPECT_EQ(condenser.Holding(), !asked) << parameters;
}

// Given numbers it asks about, the condenser asks only about SGR sequences
// of digits and semicolons that hold one of them, and about those of any
// other form; the others it holds. Refused, an SGR goes to the sink.
TEST(FrameCondenser, AsksOnlyAboutTheNumbersItIsToldOf) {
    const uint64_t asks = (uint64_t{1} << 2) | (uint64_t{1} << 38);
    const uint64_t last = uint64_t{1} << 63;
    const struct Case {
        std::string parameters;
        uint64_t asks;
        bool asked;
    } cases[] = {
        {"1;31", asks, false},
        {"", asks, false},
        {"100;64;9999", asks, false},
        {"38;5;196", asks, true},
        {"1;2", asks, true},
        {"02", asks, true},
        {"1;1;002", asks, true},
        {"1;1;38", asks, true},
        {"1;1;102;238;2", asks, true},
        {"1;1;102;238;200", asks, false},
        {"4:3", asks, true},
        {"4:3", 0, true},
        {"1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17", asks, true},
        {"1;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;1;38", asks, true},
        {"1;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;1;39", asks, false},
        {"1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17", 0, false},
        {"62;1", last, false},
        {"1;63", last, true},
        {"7;64", last, false},
        {"12345;127", last, false},
    };
    for (const Case& c : cases) {
        Record record;
        FrameCondenser condenser(&Record::Sink, &record, &RecordSgr, c.asks);
        ExpectAskedAbout(condenser, c.parameters, c.asked);
        EXPECT_EQ(record.out, c.asked ? "[\x1b[" + c.parameters + "m]" : "") << c.parameters;
    }
}

// Told which numbers start a colour and how many numbers each kind of
// colour takes, the condenser asks about no number of a colour that starts
// the sequence (its kind, and for a kind of one digit, its numbers); any
// other number is asked about as before.
TEST(FrameCondenser, AsksNotAboutTheNumbersOfAColourFirst) {
    const uint64_t asks = (uint64_t{1} << 2) | (uint64_t{1} << 8) | (uint64_t{1} << 53);
    FrameCondenser::Colours colours{};
    colours.starts = (uint64_t{1} << 38) | (uint64_t{1} << 48);
    colours.arguments[5] = 1;
    colours.arguments[2] = 3;
    const struct Case {
        std::string parameters;
        bool asked;
    } cases[] = {
        {"38;5;2", false},
        {"48;5;8", false},
        {"38;2;2;8;53", false},
        {"38;2;1", false},
        {"038;5;2", false},
        {"38", false},
        {"38;5", false},
        {"38;5;200;1", false},
        {"38;2;2;8;53;2", true},   // one number more than the colour's
        {"38;5;1;8", true},
        {"38;05;2", true},         // a kind of two digits takes none
        {"38;12;2", true},
        {"38;7;2", true},          // a kind that takes none
        {"38;;2", true},
        {"1;38;5;2", true},        // a colour not first: asked as before
        {"2;38;5;1", true},
        {"38;5;2;48;5;8", true},
    };
    for (const Case& c : cases) {
        Record record;
        FrameCondenser condenser(&Record::Sink, &record, &RecordSgr, asks, nullptr, colours);
        ExpectAskedAbout(condenser, c.parameters, c.asked);
        // As a CUP, the same numbers are a position.
        const std::string cup = "\x1b[" + c.parameters + "H";
        FrameCondenser moved(&Record::Sink, &record, &RecordSgr, asks, nullptr, colours);
        moved.Feed(cup.data(), cup.size(), 6, 20);
        EXPECT_TRUE(moved.Holding()) << c.parameters;
    }
}

// With the numbers and colours of the extras rule, and the rule itself
// asked, the condenser holds exactly the SGR sequences that give no extras,
// whatever their numbers.
TEST(FrameCondenser, HoldsExactlyTheSgrSequencesTheExtrasRuleAccepts) {
    FrameCondenser::Colours colours{};
    uint64_t asks = 0;
    for (int n = 0; n < sgr_extras::numbersBelow; ++n) {
        asks |= uint64_t{sgr_extras::GivesExtras(n)} << n;
        colours.starts |= uint64_t{sgr_extras::StartsColour(n)} << n;
    }
    for (int kind = 0; kind < 10; ++kind) colours.arguments[kind] = static_cast<uint8_t>(sgr_extras::ColourArguments(kind));
    const auto rule = [](const char* parameters, const char* stop) {
        const SgrScan scan = ScanSgrParameters(parameters);
        return scan.final == stop && scan.noExtras;
    };
    static const char* const numbers[] = {"",  "0",  "1",  "2",   "5",   "8",   "13", "19", "38",
                                          "48", "53", "58", "05", "058", "002", "100", "255", "7"};
    std::mt19937 random(47);
    for (int n = 0; n < 20000; ++n) {
        std::string parameters;
        const int count = 1 + static_cast<int>(random() % 7);
        for (int k = 0; k < count; ++k) {
            if (k > 0) parameters += ';';
            parameters += numbers[random() % (sizeof numbers / sizeof numbers[0])];
        }
        Record record;
        FrameCondenser condenser(&Record::Sink, &record, rule, asks, nullptr, colours);
        const std::string sgr = "\x1b[" + parameters + "m";
        condenser.Feed(sgr.data(), sgr.size(), 6, 20);
        ASSERT_EQ(condenser.Holding(), rule(sgr.data() + 2, sgr.data() + sgr.size() - 1)) << parameters;
    }
}

// Text of every length from the first column, up to the last one and past
// it, at every alignment: where it ends tells whether the cursor waits to
// wrap (it reached the last column), stands short of it, or is no longer
// known (the text may have wrapped; a carriage return does not tell then).
TEST(FrameCondenser, FollowsTextOfEveryLengthToTheRowsEnd) {
    constexpr int columns = 100;
    for (const bool unread : {false, true}) {
        for (int width = 1; width <= columns + 40; ++width) {
            // (SGR sequences after the text, so that it ends well before the bytes do.)
            const std::string pens = "\x1b[m\x1b[1m\x1b[m\x1b[1m\x1b[m\x1b[1m\x1b[m\x1b[1m\x1b[m\x1b[1m\x1b[m";
            for (const std::string& after : {std::string(), std::string("\x1b[m"), std::string("\r"), pens}) {
                for (int prefix = 0; prefix < 4; ++prefix) {
                    Record record;
                    FrameCondenser condenser(&Record::Sink, &record, unread ? &RecordSgr : nullptr);
                    std::string output = std::string(static_cast<size_t>(prefix), '\x07') + Cup(2, 1);
                    for (int k = 0; k < width; ++k) output += static_cast<char>('a' + (k * 7 + prefix) % 26);
                    output += after;
                    condenser.Feed(output.data(), output.size(), 6, columns);
                    const int expected = width > columns ? -1 : after == "\r" ? 0 : width == columns ? 1 : 0;
                    ASSERT_EQ(condenser.PendingWrap(), expected) << width << " after " << after.size() << " " << prefix;
                }
            }
        }
    }
}

// Line feeds before any absolute move scroll what is held: it goes to the
// sink. After a move they are held (and only start the count of rows
// again).
TEST(FrameCondenser, LineFeedsBeforeAMoveAreNotHeld) {
    const struct Case {
        std::string output;
        bool held;
    } cases[] = {
        {"ab\r\ncd", false},
        {"\x1b[31mab\x0b", false},
        {"\x1b[2Jab\x0c", false},
        {Cup(2, 1) + "ab\r\ncd", true},
        {Cup(6, 1) + "\x1b[1;31m\n\nx", true},
    };
    for (const Case& c : cases) {
        Record record;
        FrameCondenser condenser(&Record::Sink, &record);
        condenser.Feed(c.output.data(), c.output.size(), 6, 20);
        if (c.held) {
            EXPECT_EQ(std::string(condenser.Held()), c.output);
            EXPECT_EQ(record.out, "");
        } else {
            EXPECT_FALSE(condenser.Holding());
            EXPECT_EQ(record.out, "[" + c.output + "]");
        }
    }
}

// Dropping what is held leaves only what it set that is no cells held:
// the margins, the cursor's visibility and the pen, from its last reset
// on; none of it reaches the sink then, and all of it when flushed.
TEST(FrameCondenser, DroppedHoldsWhatIsNoCells) {
    const struct Case {
        std::string output;
        std::string left;
    } cases[] = {
        {Cup(1, 1) + "abc\x1b[K" + Cup(3, 4) + "de", ""},
        {"\x1b[2;5r\x1b[?25l" + Cup(2, 2) + "\x1b[1;31mxy\x1b[0m\x1b[4mz", "\x1b[2;5r\x1b[?25l\x1b[0m\x1b[4m"},
        {"\x1b[31m\x1b[?25h" + Cup(5, 1) + "\x1b[44mq", "\x1b[?25h\x1b[31m\x1b[44m"},
        // Which SGR sequences start from the default pen.
        {"\x1b[31m\x1b[;4m", "\x1b[;4m"},
        {"\x1b[31m\x1b[0;1m", "\x1b[0;1m"},
        {"\x1b[31m\x1b[m", "\x1b[m"},
        {"\x1b[31m\x1b[00m", "\x1b[31m\x1b[00m"},
        {"\x1b[31m\x1b[01m", "\x1b[31m\x1b[01m"},
        {"\x1b[31m\x1b[1;0m", "\x1b[31m\x1b[1;0m"},
        {"\x1b[31m\x1b[0:1m", "\x1b[31m\x1b[0:1m"},
    };
    for (const Case& c : cases) {
        Record record;
        FrameCondenser condenser(&Record::Sink, &record);
        condenser.Feed(c.output.data(), c.output.size(), 6, 20);
        condenser.DropHeld();
        EXPECT_EQ(std::string(condenser.Held()), c.left) << c.output;
        EXPECT_EQ(record.out, "") << c.output;
        condenser.Flush();
        EXPECT_EQ(record.out, c.left.empty() ? "" : "[" + c.left + "]") << c.output;
    }
}

}  // namespace
