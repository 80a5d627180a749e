// The command line: getopt_long over the actions below and the settings
// that have an option, then the settings loaded, then the action run or the
// command tail set for start-up.
#include "platform/linux/command_line.h"

#include <getopt.h>
#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/arguments.h"
#include "platform/linux/printer/pcl_explain.h"

#ifndef PROGRAM_VERSION
// Turns argv into one outcome: a usage fault, an action's exit status, or -1 with the command tail
// set. ParseCommandLine builds the getopt tables from the actions and the setting rows and
// collects settings and plain words without acting on them. TakeCommandLine then reports the
// fault, runs the action or loads the settings, and TailWords makes the words agree with the port
// in force before they replace the stored arguments. UsageText and the parser read the same two
// tables, so an option added to either shows up in both. The version must be a string literal,
// because ShowVersion joins it to its neighbours at compile time.
#define PROGRAM_VERSION "1.0"
#endif

namespace {

constexpr int statusUsage = 2;
// getopt_long returns one int for short and long options alike. Values from 256 lie above the
// short option characters, so setting row 3 is 259 and action 1 is 513. The ranges stay apart
// while there are at most 256 setting rows.
constexpr int settingOptionBase = 256;
constexpr int actionOptionBase = 512;

int WriteOut(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    // stdout is buffered, so a full disk or a closed pipe may show up only at the flush; ferror
    // also catches a failure during the fwrite itself. Either one makes the exit status 1.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "printstand: cannot write the output: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}

int ShowHelp(const std::string&) { return WriteOut(UsageText()); }
int ShowVersion(const std::string&) { return WriteOut("printstand " PROGRAM_VERSION "\n"); }
int ShowSettings(const std::string&) { return WriteOut(SettingsReport()); }

// CommandLine::action points into this table, which lives as long as the program. A row's index is
// also its getopt value, less actionOptionBase.
const ProgramAction actions[] = {
    {"settings", 0, no_argument, nullptr, true, ShowSettings,
     "print the settings in force and where each came from"},
    {"explain", 0, optional_argument, "[FILE|-]", false, RunExplain,
     "print what each PCL sequence in FILE means"},
    {"help", 'h', no_argument, nullptr, false, ShowHelp, "print this help and exit"},
    {"version", 'V', no_argument, nullptr, false, ShowVersion, "print the version and exit"},
};

const char* VariableOf(const SettingRow& row) { return row.variable != nullptr ? row.variable : "-"; }

// Finds LPT2 anywhere in the word, so "lpt2:" and "/Lpt2" both count. Only ASCII letters are
// folded, which keeps the result independent of the locale.
bool HoldsLpt2(const std::string& word) {
    std::string upper = word;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper.find("LPT2") != std::string::npos;
}

std::string OptionName(const char* argument) {
    std::string name = argument;
    // Without "=", find gives npos and substr keeps the whole argument; "--port=lpt2" becomes
    // "--port".
    return name.substr(0, name.find('='));
}

// The long options whose names start with `prefix`.
int LongOptionsStartingWith(const std::vector<option>& options, const std::string& prefix) {
    int count = 0;
    for (const option& o : options) {
        // The entry that ends the getopt table has a null name and must be skipped before strncmp.
        if (o.name != nullptr && std::strncmp(o.name, prefix.c_str(), prefix.size()) == 0) ++count;
    }
    return count;
}

// The message for getopt_long's '?' or ':'. glibc leaves optopt 0 for an
// unknown or ambiguous long option, the option's value for a long option
// used wrongly (and has then passed its argument, argv[optind - 1]), and the
// character for a short one.
std::string OptionFault(int result, const std::vector<option>& options, const char* lastArgument) {
    const bool isLong = optopt == 0 || optopt >= settingOptionBase;
    const std::string name = isLong ? OptionName(lastArgument) : std::string("-") + static_cast<char>(optopt);
    if (result == ':') {
        const auto rows = SettingRows();
        // For an optopt below settingOptionBase this wraps or converts to a meaningless index;
        // isSetting tests for that before rows is indexed.
        const size_t row = static_cast<size_t>(optopt - settingOptionBase);
        const bool isSetting = optopt >= settingOptionBase && row < rows.size();
        return "option " + QuotedText(name) + " needs a value" +
               (isSetting ? std::string(" (") + rows[row].optionArgument + ")" : "");
    }
    // A known long option that still failed was given a value it does not accept, as in
    // "--help=x".
    if (isLong && optopt != 0) return "option " + QuotedText(name) + " takes no value";
    // getopt_long reports unknown and ambiguous names alike, so the matches are counted again
    // here: "--h" fits both "help" and "hotkey". substr(2) drops the two dashes.
    if (isLong && LongOptionsStartingWith(options, name.substr(2)) > 1)
        return "option " + QuotedText(name) + " is ambiguous";
    return "unknown option " + QuotedText(name) + " (printstand --help lists the options)";
}

}  // namespace

CommandLine ParseCommandLine(int argc, char** argv) {
    const auto rows = SettingRows();
    std::vector<option> options;
    // The leading colon makes getopt_long return ':' for a missing value instead of '?', which is
    // how OptionFault tells the two apart.
    std::string shortOptions = ":";
    for (size_t i = 0; i < std::size(actions); ++i) {
        options.push_back({actions[i].option, actions[i].argument, nullptr, actionOptionBase + static_cast<int>(i)});
        if (actions[i].shortOption != 0) {
            shortOptions += actions[i].shortOption;
            if (actions[i].argument == required_argument) shortOptions += ":";
            if (actions[i].argument == optional_argument) shortOptions += "::";
        }
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].option != nullptr)
            options.push_back({rows[i].option, required_argument, nullptr, settingOptionBase + static_cast<int>(i)});
    }
    // getopt_long finds the end of the table by this all-zero entry.
    options.push_back({nullptr, 0, nullptr, 0});

    CommandLine line;
    std::vector<CommandLineSetting> fromOptions;
    // Silences getopt's own messages; the caller prints the one-line fault instead.
    opterr = 0;
    optind = 0;  // glibc: start afresh, also for a second command line
    for (;;) {
        const int result = getopt_long(argc, argv, shortOptions.c_str(), options.data(), nullptr);
        if (result == -1) break;
        int index = -1;
        for (size_t i = 0; i < std::size(actions); ++i) {
            if (result == actions[i].shortOption || result == actionOptionBase + static_cast<int>(i))
                index = static_cast<int>(i);
        }
        if (index >= 0) {
            // The first action wins. Later ones are still parsed, so a mistake after "--help" is
            // reported as a fault.
            if (line.action == nullptr) {
                line.action = &actions[index];
                line.actionArgument = optarg != nullptr ? optarg : "";
            }
        } else if (result >= settingOptionBase && result < actionOptionBase) {
            const SettingRow& row = rows[result - settingOptionBase];
            // optarg is not null here, since setting options are registered with
            // required_argument. The third field records where the value came from.
            fromOptions.push_back({row.name, optarg, std::string("--") + row.option});
        } else {
            // optind has already moved past a long option, so the argument at fault is the one
            // before it.
            line.fault = OptionFault(result, options, argv[optind - 1]);
            return line;
        }
    }
    // getopt_long moves the plain words behind the options as it scans, so what starts at optind
    // is what belongs to no option.
    for (int i = optind; i < argc; ++i) line.words.emplace_back(argv[i]);
    // "--explain FILE" as well as "--explain=FILE".
    if (line.action != nullptr && line.action->argument == optional_argument && line.actionArgument.empty() &&
        !line.words.empty()) {
        // getopt_long takes an optional value only when it is attached with "=", so in "--explain
        // FILE" the file arrives as the first plain word.
        line.actionArgument = line.words.front();
        line.words.erase(line.words.begin());
    }
    // It reads one file: a further word is refused, not left unread.
    if (line.action != nullptr && line.action->argument == optional_argument && !line.words.empty()) {
        line.fault = "option " + QuotedText(std::string("--") + line.action->option) + " reads one file: " +
                     QuotedText(line.words.front()) + " is one too many";
        return line;
    }
    for (const std::string& word : line.words) {
        if (HoldsLpt2(word)) {
            // One entry is enough however many words match. It goes in ahead of the options,
            // keeping the order that CommandLine::settings promises.
            line.settings.push_back({"port", "lpt2", "the argument " + QuotedText(word)});
            break;
        }
    }
    line.settings.insert(line.settings.end(), fromOptions.begin(), fromOptions.end());
    return line;
}

std::vector<std::string> TailWords(const std::vector<std::string>& words, const std::string& port) {
    const bool second = strcasecmp(port.c_str(), "lpt2") == 0;
    const bool wordsSaySecond = std::any_of(words.begin(), words.end(), HoldsLpt2);
    // Nothing to reconcile: the words already name the port in force, or rightly leave it out.
    if (second == wordsSaySecond) return words;
    if (second) {
        std::vector<std::string> tail = words;
        tail.emplace_back("LPT2");
        return tail;
    }
    // The words ask for LPT2 but the port in force is another one, as with "LPT2 --port lpt1".
    // Words holding LPT2 are dropped and the others keep their order.
    std::vector<std::string> tail;
    std::copy_if(words.begin(), words.end(), std::back_inserter(tail),
                 [](const std::string& word) { return !HoldsLpt2(word); });
    return tail;
}

int TakeCommandLine(int argc, char** argv) {
    const CommandLine line = ParseCommandLine(argc, argv);
    if (!line.fault.empty()) {
        std::fprintf(stderr, "printstand: %s\n", line.fault.c_str());
        return statusUsage;
    }
    // Runs before LoadSettings, so "--help" works even when the configuration file has a fault.
    if (line.action != nullptr && !line.action->needsSettings) return line.action->run(line.actionArgument);
    const std::string fault = LoadSettings(ConfigFilePath(), line.settings);
    if (!fault.empty()) {
        std::fprintf(stderr, "printstand: %s\n", fault.c_str());
        return statusUsage;
    }
    if (line.action != nullptr) return line.action->run(line.actionArgument);
    // Replaces the stored arguments, so CommandTail no longer contains the options, and the port
    // it shows is the one the settings chose.
    SetCommandTailWords(TailWords(line.words, SettingText("port")));
    return -1;
}

std::string UsageText() {
    std::string text =
        "Usage: printstand [OPTION]... [LPT2]\n"
        "A printer-control pop-up for text terminals: it hosts your shell, and Alt+I\n"
        "opens a panel of printer commands over whatever runs in it.\n"
        "\n"
        "Options:\n";
    std::vector<std::pair<std::string, std::string>> lines;
    for (const SettingRow& row : SettingRows()) {
        if (row.option != nullptr)
            lines.emplace_back(std::string("    --") + row.option + " " + row.optionArgument, row.help);
    }
    for (const ProgramAction& action : actions) {
        // Four blanks stand in for "-h, ", so the long names line up whether or not there is a
        // short one.
        std::string left = action.shortOption != 0 ? std::string("-") + action.shortOption + ", " : "    ";
        left += std::string("--") + action.option;
        if (action.argumentName != nullptr) left += std::string(" ") + action.argumentName;
        lines.emplace_back(left, action.help);
    }
    size_t width = 0;
    for (const auto& [left, help] : lines) width = std::max(width, left.size());
    // The padding reaches the widest left part plus two blanks: with a width of 22, "-h, --help"
    // (10 characters) gets 14.
    for (const auto& [left, help] : lines) text += "  " + left + std::string(width - left.size() + 2, ' ') + help + "\n";
    text +=
        "\n"
        "The word LPT2 among the arguments, in any case, also selects the second port.\n"
        "\n"
        "Settings (key in the file, environment variable, meaning and default):\n";
    size_t nameWidth = 0;
    size_t variableWidth = 0;
    for (const SettingRow& row : SettingRows()) {
        nameWidth = std::max(nameWidth, std::strlen(row.name));
        variableWidth = std::max(variableWidth, std::strlen(VariableOf(row)));
    }
    for (const SettingRow& row : SettingRows()) {
        text += "  " + std::string(row.name) + std::string(nameWidth - std::strlen(row.name) + 2, ' ') +
                VariableOf(row) + std::string(variableWidth - std::strlen(VariableOf(row)) + 2, ' ') + row.help;
        // An empty default prints no brackets; defaultText itself must not be null.
        if (row.defaultText[0] != '\0') text += std::string(" (") + row.defaultText + ")";
        text += "\n";
    }
    text +=
        "The file is $XDG_CONFIG_HOME/printstand/config (~/.config/printstand/config),\n"
        "with key = value lines; the environment overrides it, the options override\n"
        "both. printstand --settings shows what is in force; see printstand(1).\n";
    return text;
}
