// The job log on a real file system: one line for each command sent or
// failed, a directory and file only the user can read, no link followed, and
// printing that goes on when the log cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/linux/printer/job_log.h"
#include "platform/linux/settings.h"
#include "platform/printer_job.h"
#include "platform/runtime_error.h"
#include "tests/linux/saved_environment.h"

namespace {

// Reads the bytes unchanged. A file that cannot be opened gives an empty string and no error, so a
// missing log shows up in the tests as a wrong number of lines.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Keeps empty parts, so text that ends in the separator yields a last empty one: two finished log
// lines split at the line end give three parts. Empty text gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t stop = text.find(separator, start);
        // At the last part stop is npos and the length comes out huge; substr cuts it at the end
        // of the text.
        parts.push_back(text.substr(start, stop - start));
        if (stop == std::string::npos) return parts;
        start = stop + 1;
    }
}

// Points the printer and the state directory into a temporary directory, so a test prints to a
// plain file and reads the log back from a known path. Tests that change the printer's variable
// call LoadSettings again before they send.
class JobLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Saved before the first setenv, or TearDown would put back the test's own values.
        for (const char* name : {"PRINTSTAND_LPT1", "XDG_STATE_HOME", "HOME"}) {
            saved.Save(name);
        }
        char name[] = "/tmp/job-log-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
        setenv("PRINTSTAND_LPT1", (dir + "/printer").c_str(), 1);
        ASSERT_EQ(LoadSettings(""), "");
        log = dir + "/state/printstand/jobs.log";
    }
    void TearDown() override {
        // The environment comes back first, so that the reload after it takes the original values
        // and not paths in the directory about to be removed.
        saved.Restore();
        LoadSettings("");
        std::filesystem::remove_all(dir);
    }
    // One command as the sender sends it.
    int Send(const std::string& label, const std::string& code) {
        // Returns 0, or the number of the runtime error that stopped the job. The printer is
        // closed on both paths, so the next Send starts afresh. The escape byte and the code go
        // out in separate writes, which lets a test see how far a failing job came.
        try {
            NamePrinterJob(label);
            OpenPrinter("LPT1:");
            PrinterWrite("\x1B");
            PrinterWrite(code);
            PrinterEndLine();
            ClosePrinter();
        } catch (const RuntimeError& error) {
            ClosePrinter();
            return error.number;
        }
        return 0;
    }

    SavedEnvironment saved;
    std::string dir;
    std::string log;
};

// The first job goes to a file and succeeds; the second goes to /dev/full, where writes fail for
// lack of space, and must still be logged.
TEST_F(JobLogTest, OneLinePerJobWithItsFields) {
    ASSERT_EQ(Send("Landscape orientation        ", "&l1O"), 0);
    setenv("PRINTSTAND_LPT1", "/dev/full", 1);
    ASSERT_EQ(LoadSettings(""), "");
    ASSERT_EQ(Send("Tab\there \\ and \xDB", "E"), 27);

    const std::vector<std::string> lines = Split(ReadFile(log), '\n');
    // Two lines and the empty part after the last line end; the size also guards the indexing that
    // follows.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[2], "");
    const std::vector<std::string> sent = Split(lines[0], '\t');
    ASSERT_EQ(sent.size(), 6u) << lines[0];
    // The time differs at each run, so only its length of 24 and the T between date and time are
    // checked.
    EXPECT_EQ(sent[0].size(), std::string("2026-12-20T08:30:00+0000").size()) << sent[0];
    EXPECT_EQ(sent[0][10], 'T');
    EXPECT_EQ(sent[1], "LPT1:");
    EXPECT_EQ(sent[2], dir + "/printer");
    EXPECT_EQ(sent[3], "Landscape orientation");
    EXPECT_EQ(sent[4], "1B 26 6C 31 4F 0D 0A");
    // The escape byte, then &l1O as 26 6C 31 4F, then the CR LF from PrinterEndLine.
    EXPECT_EQ(sent[5], "sent");

    const std::vector<std::string> failed = Split(lines[1], '\t');
    ASSERT_EQ(failed.size(), 6u) << lines[1];
    EXPECT_EQ(failed[2], "/dev/full");
    // A raw tab would start a new field, so it is written as \x09, and the backslash as \x5C to
    // keep it apart from such escapes. The code page 437 byte DB becomes the three UTF-8 bytes of
    // the full block.
    EXPECT_EQ(failed[3], "Tab\\x09here \\x5C and \xE2\x96\x88");
    // The job stops at the escape byte, so neither the E nor the line end is logged.
    EXPECT_EQ(failed[4], "1B");
    EXPECT_EQ(failed[5], "error 27: No space left on device");
}

// The target, a pipe command's output and the reason are the system's text,
// UTF-8: it stays as it is, and only bytes that are no UTF-8 are escaped.
// The label is code page 437 and becomes UTF-8.
TEST_F(JobLogTest, TextFieldsInUtf8StayAsTheyAre) {
    const std::string target = dir + "/caf\xC3\xA9";
    setenv("PRINTSTAND_LPT1", target.c_str(), 1);
    ASSERT_EQ(LoadSettings(""), "");
    // Attached before the job and logged with it. FF never occurs in UTF-8, C3 before a blank is
    // cut short, C0 AF is an overlong form and ED A0 80 a surrogate, so each of these bytes is
    // escaped, as are the control bytes and the backslash. The literal is split before the e
    // because \x9Fe would be read as one escape.
    AttachJobOutput("Gr\xC3\xBC\xC3\x9F" "e \x1B]0;x\x07 \xFF \xC3 \xC0\xAF \xED\xA0\x80 \xF0\x9F\x96\xA8\\");
    ASSERT_EQ(Send("F\x81r A4", "&l26A"), 0);
    setenv("PRINTSTAND_LPT1", "/dev/full", 1);
    ASSERT_EQ(LoadSettings(""), "");
    // Set before the job that fails; it takes the place of the system's message after the error
    // number.
    SetJobFailureReason("plus de papier \xC3\xA0 l'entr\xC3\xA9" "e");
    ASSERT_EQ(Send("E", "E"), 27);

    const std::vector<std::string> lines = Split(ReadFile(log), '\n');
    // The first job, its output line, the failed job and the empty part at the end.
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<std::string> sent = Split(lines[0], '\t');
    ASSERT_EQ(sent.size(), 6u) << lines[0];
    EXPECT_EQ(sent[2], target);
    EXPECT_EQ(sent[3], "F\xC3\xBCr A4");
    EXPECT_EQ(lines[1], "\toutput: Gr\xC3\xBC\xC3\x9F" "e \\x1B]0;x\\x07 \\xFF \\xC3 \\xC0\\xAF \\xED\\xA0\\x80 "
                        "\xF0\x9F\x96\xA8\\x5C");
    EXPECT_EQ(Split(lines[2], '\t')[5], "error 27: plus de papier \xC3\xA0 l'entr\xC3\xA9" "e");
}

TEST_F(JobLogTest, ANameGoesWithOneJobOnly) {
    ASSERT_EQ(Send("First", "E"), 0);
    // Opened without NamePrinterJob, so the label field must be empty and not repeat "First". No
    // line end is sent either, which leaves 0C as the only byte.
    OpenPrinter("LPT1:");
    PrinterWrite("\x0C");
    ClosePrinter();
    const std::vector<std::string> lines = Split(ReadFile(log), '\n');
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(Split(lines[1], '\t')[3], "");
    EXPECT_EQ(Split(lines[1], '\t')[4], "0C");
}

TEST_F(JobLogTest, DirectoryAndFileAreTheUsersAlone) {
    // Without XDG_STATE_HOME the log is expected under .local/state in HOME. The settings are not
    // loaded again here, so the test also needs the new place to be taken up without a reload.
    unsetenv("XDG_STATE_HOME");
    setenv("HOME", (dir + "/home").c_str(), 1);
    // Open to others on purpose: the 0700 found below cannot come from the parent directory.
    ASSERT_EQ(mkdir((dir + "/home").c_str(), 0755), 0);
    ASSERT_EQ(Send("A4", "&l26A"), 0);
    const std::string home = dir + "/home/.local/state/printstand";
    struct stat info {};
    ASSERT_EQ(stat(home.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((home + "/jobs.log").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(ReadFile(home + "/jobs.log").find("\tA4\t1B 26 6C 32 36 41 0D 0A\tsent\n"), std::string::npos);
}

// Each case plants an obstacle where the log belongs. The command must still reach the printer in
// full, and nothing may be written through a link.
TEST_F(JobLogTest, NoLinkIsFollowedAndPrintingGoesOn) {
    struct Case {
        const char* what;
        std::function<void()> plant;
    };
    // Never created by the test itself. The link to it dangles, so a log opened through the link
    // would create this file and give itself away.
    const std::string other = dir + "/other";
    const Case cases[] = {
        {"log file a link", [&] {
             std::filesystem::create_directories(dir + "/state/printstand");
             // Sets the mode that the log's own directory has, so that the link is the only thing
             // wrong in this case.
             chmod((dir + "/state/printstand").c_str(), 0700);
             std::filesystem::create_symlink(other, log);
         }},
        {"log directory a link", [&] {
             std::filesystem::create_directories(dir + "/state");
             std::filesystem::create_directories(dir + "/elsewhere");
             std::filesystem::create_symlink(dir + "/elsewhere", dir + "/state/printstand");
         }},
        {"log directory open to others", [&] {
             std::filesystem::create_directories(dir + "/state/printstand");
             // Set by chmod because the umask usually takes write permission for others from a new
             // directory.
             chmod((dir + "/state/printstand").c_str(), 0777);
         }},
        {"log directory a file", [&] {
             std::filesystem::create_directories(dir + "/state");
             std::ofstream(dir + "/state/printstand") << "x";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left, the printer's file included, so that the output read
        // below comes from this job alone. remove_all removes a link itself and not what it points
        // to.
        std::filesystem::remove_all(dir + "/state");
        std::filesystem::remove_all(dir + "/elsewhere");
        std::filesystem::remove(other);
        std::filesystem::remove(dir + "/printer");
        c.plant();
        EXPECT_EQ(Send("Reset printer", "E"), 0);
        EXPECT_EQ(ReadFile(dir + "/printer"), "\x1B" "E\r\n");
        EXPECT_FALSE(std::filesystem::exists(other));
        EXPECT_FALSE(std::filesystem::exists(dir + "/elsewhere/jobs.log"));
        // Fails if a log with text in it was written at its usual place. is_regular_file looks
        // through a link, hence the separate test for one.
        EXPECT_FALSE(std::filesystem::is_regular_file(log) && !std::filesystem::is_symlink(log) &&
                     !ReadFile(log).empty());
    }
}

}  // namespace
