// The settings store: which of the defaults, the file, the environment and
// the command line wins and what it says about where a value came from; bad
// files refused with the file, the line and the fault.
#include "platform/linux/settings.h"
#include "tests/linux/saved_environment.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const SettingRow& row : SettingRows()) {
            if (row.variable != nullptr) variables.push_back(row.variable);
        }
        variables.push_back("XDG_CONFIG_HOME");
        variables.push_back("HOME");
        for (const std::string& name : variables) {
            saved.Save(name);
            unsetenv(name.c_str());
        }
        setenv("HOME", "/home/ann", 1);
        char name[] = "/tmp/settings-test-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
        path = dir + "/config";
    }
    void TearDown() override {
        saved.Restore();
        LoadSettings("");
        fs::remove_all(dir);
    }
    void WriteFile(const std::string& contents) const {
        std::ofstream file(path, std::ios::binary);
        file << contents;
    }

    std::vector<std::string> variables;
    SavedEnvironment saved;
    std::string dir;
    std::string path;
};

TEST_F(SettingsTest, EachSourceOverridesTheOnesBefore) {
    struct Expected {
        const char* name;
        const char* text;
        const char* origin;  // "FILE:N" stands for the file's line N
    };
    struct Case {
        const char* what;
        std::optional<std::string> file;
        std::map<std::string, std::string> environment;
        std::vector<CommandLineSetting> commandLine;
        std::vector<Expected> expected;
    } cases[] = {
        {"defaults", std::nullopt, {}, {},
         {{"port", "lpt1", "default"}, {"lpt1", "/dev/lp0", "default"}, {"lpt2", "/dev/lp1", "default"},
          {"timeout", "10", "default"}, {"ems", "on", "default"}, {"shell", "/bin/sh", "default"},
          {"commands", "/home/ann/.config/printstand/commands", "default"}}},
        {"the file over the defaults", "timeout = 3\n", {}, {},
         {{"timeout", "3", "FILE:1"}, {"lpt1", "/dev/lp0", "default"}}},
        {"the environment over the file", "timeout = 3\nlpt1 = /tmp/from-file\n", {{"PRINTSTAND_TIMEOUT", "4"}}, {},
         {{"timeout", "4", "PRINTSTAND_TIMEOUT"}, {"lpt1", "/tmp/from-file", "FILE:2"}}},
        {"an empty variable is unset", "timeout = 3\n", {{"PRINTSTAND_TIMEOUT", ""}}, {},
         {{"timeout", "3", "FILE:1"}}},
        {"the command line over both", "port = lpt2\n", {{"PRINTSTAND_PORT", "lpt2"}},
         {{"port", "lpt1", "--port"}}, {{"port", "lpt1", "--port"}}},
        {"the last of two options", std::nullopt, {},
         {{"port", "lpt2", "the argument \"lpt2\""}, {"port", "LPT1", "--port"}}, {{"port", "LPT1", "--port"}}},
        {"the file alone when nothing else is given", "port = lpt2\n", {}, {}, {{"port", "lpt2", "FILE:1"}}},
        {"comments, blank lines, blanks, tabs and CR LF",
         "# printer\r\n\r\n   # indented comment\n\ttimeout\t=\t2.5  \r\nlpt1=/tmp/x y\nems = Off", {}, {},
         {{"timeout", "2.5", "FILE:4"}, {"lpt1", "/tmp/x y", "FILE:5"}, {"ems", "Off", "FILE:6"}}},
        {"the value is all after the first =, # included", "lpt2 = |lp -o a=b #1\n", {}, {},
         {{"lpt2", "|lp -o a=b #1", "FILE:1"}}},
        {"no file", std::nullopt, {{"SHELL", "/bin/bash"}}, {}, {{"shell", "/bin/bash", "SHELL"}}},
        {"the table file from the file, then the environment", "commands = /tmp/a.table\n",
         {{"PRINTSTAND_COMMANDS", "/tmp/b.table"}}, {}, {{"commands", "/tmp/b.table", "PRINTSTAND_COMMANDS"}}},
        {"the table file from the file", "commands = /tmp/a.table\n", {}, {},
         {{"commands", "/tmp/a.table", "FILE:1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(path);
        if (c.file) WriteFile(*c.file);
        for (const SettingRow& row : SettingRows()) {
            if (row.variable != nullptr) unsetenv(row.variable);
        }
        for (const auto& [name, value] : c.environment) setenv(name.c_str(), value.c_str(), 1);
        ASSERT_EQ(LoadSettings(path, c.commandLine), "");
        for (const Expected& e : c.expected) {
            SCOPED_TRACE(e.name);
            std::string origin = e.origin;
            if (origin.rfind("FILE:", 0) == 0) origin = path + origin.substr(4);
            EXPECT_EQ(SettingText(e.name), e.text);
            EXPECT_EQ(SettingOf(e.name).origin, origin);
        }
    }
}

TEST_F(SettingsTest, ABadFileIsRefusedWithItsLineAndFault) {
    struct Case {
        std::string contents;
        std::string message;  // after "FILE:"
    } cases[] = {
        {"timeout 5\n", "1: \"timeout 5\" is not a line of the form key = value"},
        {"\n# fine\ntiemout = 5\n", "3: unknown setting \"tiemout\""},
        {"Timeout = 5\n", "1: unknown setting \"Timeout\""},
        {"= 5\n", "1: no setting name before \"=\""},
        {"timeout =\n", "1: timeout has no value"},
        {"timeout = 0\n", "1: timeout \"0\" is not a number of seconds from 0.1 to 3600"},
        {"timeout = 1e3\n", "1: timeout \"1e3\" is not a number of seconds from 0.1 to 3600"},
        {"timeout = 3\r\nems = maybe\r\n", "2: ems \"maybe\" is not on or off"},
        {"port = lpt3", "1: port \"lpt3\" is not lpt1 or lpt2"},
        {"timeout = 3\nlpt1 = /dev/lp0\ntimeout = 4\n", "3: timeout is set again (first on line 1)"},
        {"shell = /bin/zsh\n", "1: shell is set by the environment variable SHELL only"},
        {"lpt1\x1b[31m\n", "1: \"lpt1\\x1B[31m\" is not a line of the form key = value"},
        {"ems = o\"n\\\n", "1: ems \"o\\\"n\\\\\" is not on or off"},
        // A value cut at a NUL byte would pass its check as something else.
        {std::string("timeout = 3\nport = lpt2\0junk\n", 29), "2: a NUL byte in the line"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.contents);
        WriteFile(c.contents);
        EXPECT_EQ(LoadSettings(path), path + ":" + c.message);
        EXPECT_EQ(SettingOf("timeout").origin, "default");
    }

    // A good file with a bad environment: the environment's fault.
    WriteFile("timeout = 3\n");
    setenv("PRINTSTAND_EMS", "no", 1);
    EXPECT_EQ(LoadSettings(path), "environment: PRINTSTAND_EMS \"no\" is not on or off");
    unsetenv("PRINTSTAND_EMS");
    EXPECT_EQ(LoadSettings(path, {{"port", "lpt9", "--port"}}), "command line: --port \"lpt9\" is not lpt1 or lpt2");

    fs::remove(path);
    fs::create_directory(path);
    EXPECT_EQ(LoadSettings(path), path + ": cannot be read: not a regular file");
}

TEST_F(SettingsTest, TheFileLivesUnderTheConfigurationHome) {
    setenv("HOME", "/home/ann", 1);
    EXPECT_EQ(ConfigFilePath(), "/home/ann/.config/printstand/config");
    setenv("XDG_CONFIG_HOME", "/etc/ann", 1);
    EXPECT_EQ(ConfigFilePath(), "/etc/ann/printstand/config");
    setenv("XDG_CONFIG_HOME", "relative", 1);
    EXPECT_EQ(ConfigFilePath(), "/home/ann/.config/printstand/config");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("HOME");
    const passwd* entry = getpwuid(getuid());
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(ConfigFilePath(), std::string(entry->pw_dir) + "/.config/printstand/config");

    // The command table file's default lies beside it.
    setenv("HOME", "/home/ann", 1);
    ASSERT_EQ(LoadSettings(""), "");
    EXPECT_EQ(SettingText("commands"), "/home/ann/.config/printstand/commands");
    EXPECT_EQ(SettingOf("commands").source, SettingSource::builtIn);
}

TEST_F(SettingsTest, TheReportNamesEachValueAndItsSource) {
    WriteFile("timeout = 2\nlpt2 = /tmp/a b\n");
    setenv("PRINTSTAND_LPT1", "/tmp/\x1b]0;x\x07", 1);
    setenv("PRINTSTAND_COMMANDS", "/tmp/my.table", 1);
    ASSERT_EQ(LoadSettings(path, {{"port", "lpt2", "the argument \"xLPT2\""}}), "");
    const std::string report = SettingsReport();
    EXPECT_EQ(report,
              "configuration file: " + path + " (read)\n"
              "port     = lpt2                 the argument \"xLPT2\"\n"
              "lpt1     = \"/tmp/\\x1B]0;x\\x07\"  PRINTSTAND_LPT1\n"
              "lpt2     = /tmp/a b             " + path + ":2\n"
              "timeout  = 2                    " + path + ":1\n"
              "ems      = on                   default\n"
              "commands = /tmp/my.table        PRINTSTAND_COMMANDS\n"
              "hotkey   = alt+i                default\n"
              "shell    = /bin/sh              default\n");
    fs::remove(path);
    ASSERT_EQ(LoadSettings(path), "");
    EXPECT_EQ(SettingsReport().substr(0, SettingsReport().find('\n')),
              "configuration file: " + path + " (not present)");
}

}  // namespace
