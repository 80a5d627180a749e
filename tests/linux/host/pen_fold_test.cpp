// The folded pen does to libvterm's pen what the SGR sequences it folded
// do, whatever the pen was before, and stays short where it can.
#include "platform/linux/host/pen_fold.h"

#include <gtest/gtest.h>
#include <vterm.h>

#include <string>
#include <vector>

#include "bench/workloads.h"

namespace {

// libvterm's pen after `sgr` on top of `start`, attribute by attribute.
std::string PenAfter(const std::string& start, const std::string& sgr) {
    VTerm* vt = vterm_new(5, 20);
    vterm_set_utf8(vt, 1);
    VTermState* state = vterm_obtain_state(vt);
    vterm_state_reset(state, 1);
    vterm_input_write(vt, start.data(), start.size());
    vterm_input_write(vt, sgr.data(), sgr.size());
    std::string pen;
    for (VTermAttr attr : {VTERM_ATTR_BOLD, VTERM_ATTR_UNDERLINE, VTERM_ATTR_ITALIC, VTERM_ATTR_BLINK,
                           VTERM_ATTR_REVERSE, VTERM_ATTR_STRIKE, VTERM_ATTR_FONT}) {
        VTermValue v;
        vterm_state_get_penattr(state, attr, &v);
        pen += std::to_string(attr == VTERM_ATTR_UNDERLINE || attr == VTERM_ATTR_FONT ? v.number : v.boolean) + ",";
    }
    for (VTermAttr attr : {VTERM_ATTR_FOREGROUND, VTERM_ATTR_BACKGROUND}) {
        VTermValue v;
        vterm_state_get_penattr(state, attr, &v);
        const VTermColor& c = v.color;
        pen += std::to_string(c.type) + ":" +
               (VTERM_COLOR_IS_INDEXED(&c) ? std::to_string(c.indexed.idx)
                                           : std::to_string(c.rgb.red) + "/" + std::to_string(c.rgb.green) + "/" +
                                                 std::to_string(c.rgb.blue)) +
               ",";
    }
    vterm_free(vt);
    return pen;
}

TEST(PenFold, FoldsToOneShortSequence) {
    const struct Case {
        std::vector<std::string> sgr;
        std::string folded;
    } cases[] = {
        {{}, ""},
        {{"\x1b[31m", "\x1b[32m", "\x1b[33m"}, "\x1b[33m"},
        {{"\x1b[1m", "\x1b[4m", "\x1b[0m", "\x1b[7m"}, "\x1b[0;7m"},
        {{"\x1b[m"}, "\x1b[0m"},
        {{"\x1b[1;3m", "\x1b[22m", "\x1b[23;1m"}, "\x1b[1;23m"},
        {{"\x1b[38;5;2m", "\x1b[48;2;1;2;3m", "\x1b[39m"}, "\x1b[39;48;2;1;2;3m"},
        // Not folded: kept as they came, from the first such on.
        {{"\x1b[31m", "\x1b[4:3m", "\x1b[32m"}, "\x1b[31m\x1b[4:3m\x1b[32m"},
        {{"\x1b[26m", "\x1b[0;32m", "\x1b[1m"}, "\x1b[0;1;32m"},
        {{"\x1b[2m", "\x1b[31m"}, "\x1b[2m\x1b[31m"},
        {{"\x1b[38;5m"}, "\x1b[38;5m"},
    };
    for (const Case& c : cases) {
        std::string sequences;
        for (const std::string& s : c.sgr) sequences += s;
        EXPECT_EQ(FoldedPen(sequences), c.folded) << c.folded;
    }
}

// Seeded runs of SGR sequences of every kind, with parameters known and
// not, each on top of a pen already set: folded or not, the same pen.
TEST(PenFold, GivesTheSameLibvtermPenAsTheSequences) {
    static const char* const parameters[] = {
        "0", "", "1", "2", "3", "4", "5", "6", "7", "8", "9", "21", "22", "23", "24", "25", "27", "28", "29",
        "10", "11", "13", "19", "31", "37", "39", "41", "49", "92", "103", "38;5;200", "48;5;7", "38;2;1;2;3",
        "48;2;250;0;9", "58;5;3", "59", "53", "55", "26", "20", "4:3", "38:5:9", "38;5", "000031", "1;31;0;32"};
    const std::string starts[] = {"", "\x1b[1;3;4;7;31;42m", "\x1b[2;5;9;38;5;99;48;2;9;8;7m", "\x1b[12m"};
    workloads::Random random(11);
    for (int round = 0; round < 400; ++round) {
        std::string sequences;
        const int count = 1 + random.Below(8);
        for (int k = 0; k < count; ++k) {
            std::string sgr = "\x1b[";
            const int groups = 1 + random.Below(3);
            for (int g = 0; g < groups; ++g) {
                if (g > 0) sgr += ';';
                sgr += parameters[random.Below(static_cast<int>(std::size(parameters)))];
            }
            sgr += 'm';
            sequences += sgr;
        }
        const std::string folded = FoldedPen(sequences);
        for (const std::string& start : starts) {
            ASSERT_EQ(PenAfter(start, folded), PenAfter(start, sequences))
                << "sequences " << sequences.substr(1) << " folded " << folded.substr(1);
        }
    }
}

}  // namespace
