// The table scan of CSI parameters: where they end, and whether as SGR they
// may give a cell extras, against the rule read one number at a time.
#include "platform/linux/host/sgr_extras_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "bench/workloads.h"

namespace {

// The rule read number by number: a ':' anywhere, or a number that gives
// extras and is no colour's own; after a number that starts a colour, the
// next one tells the colour's kind, and a kind of one digit takes its
// colour's arguments.
bool NoExtrasByNumbers(std::string_view parameters) {
    if (parameters.find(':') != std::string_view::npos) return false;
    std::vector<std::string_view> numbers;
    for (size_t start = 0;;) {
        const size_t end = parameters.find(';', start);
        numbers.push_back(parameters.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    const auto value = [](std::string_view digits) {
        long n = 0;
        for (const char c : digits) n = std::min(n * 10 + (c - '0'), 100000L);
        return static_cast<int>(n);
    };
    for (size_t k = 0; k < numbers.size(); ++k) {
        const int n = value(numbers[k]);
        if (sgr_extras::StartsColour(n)) {
            // The colour's kind, and what it takes.
            if (++k < numbers.size() && numbers[k].size() == 1) {
                k += static_cast<size_t>(sgr_extras::ColourArguments(numbers[k][0] - '0'));
            }
            continue;
        }
        if (sgr_extras::GivesExtras(n)) return false;
    }
    return true;
}

// Scans `parameters` followed by `final` (none: the string's end).
void ExpectAsByNumbers(const std::string& parameters, const std::string& final) {
    const std::string bytes = parameters + final;
    const SgrScan scan = ScanSgrParameters(bytes.c_str());
    ASSERT_EQ(scan.final, bytes.c_str() + parameters.size()) << parameters << final;
    ASSERT_EQ(scan.noExtras, NoExtrasByNumbers(parameters)) << parameters << final;
    // One byte at a time, as parameters that come in pieces are read.
    SgrParameterScan pieces;
    size_t taken = 0;
    while (pieces.Take(static_cast<uint8_t>(bytes[taken]))) ++taken;
    ASSERT_EQ(taken, parameters.size()) << parameters << final;
    ASSERT_EQ(pieces.NoExtras(), scan.noExtras) << parameters << final;
}

// Each number alone, and after a colour's kind that takes none.
TEST(SgrExtrasScan, TellsTheNumbersThatGiveExtras) {
    const std::vector<int> giving = {2, 8, 11, 12, 13, 14, 15, 16, 17, 18, 19, 53, 58};
    for (int n = 0; n < 1000; ++n) {
        const bool gives = std::find(giving.begin(), giving.end(), n) != giving.end();
        for (const std::string& parameters : {std::to_string(n), "38;7;" + std::to_string(n)}) {
            const std::string bytes = parameters + "m";
            const SgrScan scan = ScanSgrParameters(bytes.c_str());
            EXPECT_EQ(scan.final, bytes.c_str() + parameters.size()) << parameters;
            EXPECT_EQ(scan.noExtras, !gives) << parameters;
        }
    }
}

TEST(SgrExtrasScan, TellsWhatMayGiveExtras) {
    const struct {
        const char* parameters;
        bool noExtras;
    } cases[] = {
        {"", true},
        {"0", true},
        {"1;31;44", true},
        {"2", false},
        {"02", false},
        {"0002", false},
        {"22", true},
        {"8", false},
        {"10", true},
        {"11", false},
        {"19", false},
        {"20", true},
        {"53", false},
        {"58", false},
        {"1;2", false},
        {";2", false},
        {"2;", false},
        {"1;;8", false},
        {"4:3", false},
        {"38:5:196", false},
        {"38;5;2", true},
        {"48;5;53;1", true},
        {"38;5;2;2", false},
        {"38;05;2", false},
        {"38;2;2;8;53", true},
        {"48;2;12;18;58;7", true},
        {"38;2;2;8;53;2", false},
        {"38;2;1;2", true},
        {"38;;2", false},
        {"38;5", true},
        {"38", true},
        {"038;5;2", true},
        {"380;5;2", false},
        {"1000000002", true},
        {"99999999999999999999;8", false},
        // A colour's own numbers give no extras: the kind after 38 or 48,
        // and after a kind of 5 or 2 written as one digit, the one or three
        // numbers of the colour.
        {"38;2;2;8;2", true},
        {"48;2", true},
        {"38;8", true},
        {"038;5;8", true},
        {"1;38;2;8;8;8;4", true},
        {"38;2;2;8;2;8", false},
        {"38;02;2", false},
        {"38;7;2", false},
        {"48;5;38;2", false},
        {"2;38;5;1", false},
        {"1;38;5;13;2", false},
        {"38;5;2:1", false},
    };
    for (const auto& c : cases) {
        for (const char* final : {"m", "K", "", "\x1b", "<"}) {
            const std::string bytes = std::string(c.parameters) + final;
            const SgrScan scan = ScanSgrParameters(bytes.c_str());
            EXPECT_EQ(scan.final - bytes.c_str(), static_cast<long>(std::string_view(c.parameters).size()))
                << c.parameters << final;
            EXPECT_EQ(scan.noExtras, c.noExtras) << c.parameters << final;
        }
    }
}

// Every string of up to six of the bytes that tell numbers apart, and
// numbers that matter strung together at random.
TEST(SgrExtrasScan, AgreesWithTheRuleReadByNumbers) {
    const std::string alphabet = "0123589;:";
    std::vector<std::string> strings = {""};
    for (size_t begin = 0, length = 0; length < 6; ++length) {
        const size_t end = strings.size();
        for (size_t k = begin; k < end; ++k) {
            for (const char c : alphabet) strings.push_back(strings[k] + c);
        }
        begin = end;
    }
    for (const std::string& parameters : strings) ExpectAsByNumbers(parameters, "m");

    const char* const numbers[] = {"",  "0",  "00", "1",  "2",  "02", "5",   "05",   "8",     "9",  "11",
                                   "10", "19", "20", "38", "48", "038", "53", "58", "59", "64", "100", "1000", "99999"};
    workloads::Random random(7);
    for (int n = 0; n < 20000; ++n) {
        std::string parameters;
        const int count = 1 + random.Below(8);
        for (int k = 0; k < count; ++k) {
            if (k > 0) parameters += random.OneIn(40) ? ':' : ';';
            parameters += numbers[random.Below(static_cast<int>(std::size(numbers)))];
        }
        ExpectAsByNumbers(parameters, random.OneIn(2) ? "m" : "");
    }
}

}  // namespace
