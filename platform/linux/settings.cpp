// The settings store: the defaults, then the configuration file (key =
// value lines, # comments), then the environment, then the command line.
#include "platform/linux/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/user_paths.h"

namespace {

// The settings in force. The entry at index i of `values` belongs to row i of SettingRows(), so
// one row index serves both. An empty `values` means nothing has been loaded yet, which is what
// EnsureDefaults tests.
struct Store {
    std::vector<SettingValue> values;
    std::string configPath;
    std::string configState;  // "read", "not present", "none"
};

Store store;

// One entry for each table row, in table order; the Apply functions overwrite entries by index and
// never add any. A row with a `defaultOf` function uses its result and ignores `defaultText`.
// Defaults do not go through the row's check.
std::vector<SettingValue> Defaults() {
    std::vector<SettingValue> values;
    for (const SettingRow& row : SettingRows())
        values.push_back({row.defaultOf != nullptr ? row.defaultOf() : row.defaultText, SettingSource::builtIn, "default"});
    return values;
}

// Lets SettingOf and SettingsReport work before LoadSettings has run. It does nothing once
// `values` is filled, so a caller that wants the defaults back must empty the store first, as
// LoadSettings does after a fault.
void EnsureDefaults() {
    if (store.values.empty()) {
        store.values = Defaults();
        store.configState = "none";
    }
}

// The row's index, or -1.
int RowIndex(const std::string& name) {
    // A linear search, case-sensitive: "Port" does not find "port".
    const auto rows = SettingRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (name == rows[i].name) return static_cast<int>(i);
    }
    return -1;
}

std::string Trimmed(const std::string& text) {
    // The carriage return is among the blanks, so a file with CR LF line ends reads the same as
    // one with LF alone.
    const char* blanks = " \t\r\f\v";
    const size_t first = text.find_first_not_of(blanks);
    // Text of blanks only ends here, because substr throws when its start is npos.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// " is not ..." after the value, or "" when the row takes it.
std::string FaultOf(const SettingRow& row, const std::string& text) {
    // The text goes to the check as it is; a row without a check takes any text.
    return row.check != nullptr ? row.check(text) : "";
}

// A missing file is kept apart from a failed read because LoadSettings goes on without the first
// and refuses to start from the second.
enum class FileRead { read, missing, failed };

// Appends the file's bytes to `contents` and sets `fault` only when the result is `failed`. After
// a failure `contents` may hold the first part of the file, so it is to be used only after `read`.
FileRead ReadWholeFile(const std::string& path, std::string& contents, std::string& fault) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // ENOTDIR means that a part of the path leading to the file is not a directory, so the
        // file cannot exist either.
        if (errno == ENOENT || errno == ENOTDIR) return FileRead::missing;
        fault = std::strerror(errno);
        return FileRead::failed;
    }
    struct stat info {};
    // The check is made on the open descriptor, so it concerns the very file that is read below. A
    // directory can be opened for reading and is turned away here.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        fault = "not a regular file";
        close(fd);
        return FileRead::failed;
    }
    char buffer[4096];
    // A read may return less than the buffer holds, so only a result of 0 ends the file. A read
    // interrupted by a signal (EINTR) matches no branch and is simply tried again.
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            contents.append(buffer, static_cast<size_t>(got));
        } else if (got == 0) {
            break;
        } else if (errno != EINTR) {
            fault = std::strerror(errno);
            close(fd);
            return FileRead::failed;
        }
    }
    close(fd);
    return FileRead::read;
}

// Applies the file's lines to `values`; "" or the message for the first bad line.
std::string ApplyFile(const std::string& path, const std::string& contents, std::vector<SettingValue>& values) {
    const auto rows = SettingRows();
    // The line that set each row, to report a second one. Lines count from 1, so 0 stands for "not
    // set yet".
    std::vector<int> lineOfRow(rows.size(), 0);
    size_t start = 0;
    int lineNumber = 0;
    while (start < contents.size()) {
        size_t end = contents.find('\n', start);
        // The last line may lack its line feed. `start` then becomes one more than the size, which
        // ends the loop.
        if (end == std::string::npos) end = contents.size();
        const std::string line = Trimmed(contents.substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        const std::string where = ControlsEscaped(path) + ":" + std::to_string(lineNumber) + ": ";
        // "#" starts a comment only as the first character after blanks. In "timeout = 10 # slow"
        // the value is "10 # slow", which goes to the check whole.
        if (line.empty() || line[0] == '#') continue;
        if (line.find('\0') != std::string::npos) return where + "a NUL byte in the line";

        // The first "=" divides the line and later ones belong to the value: "commands = /tmp/a=b"
        // gives "/tmp/a=b".
        const size_t equals = line.find('=');
        if (equals == std::string::npos) return where + QuotedText(line) + " is not a line of the form key = value";
        const std::string key = Trimmed(line.substr(0, equals));
        const std::string text = Trimmed(line.substr(equals + 1));
        if (key.empty()) return where + "no setting name before \"=\"";
        const int index = RowIndex(key);
        if (index < 0) return where + "unknown setting " + QuotedText(key);
        const SettingRow& row = rows[index];
        // Tested before the value is looked at, so a line for "shell" gets this message whatever
        // it sets.
        if (!row.inFile)
            return where + key + " is set by the environment" +
                   (row.variable != nullptr ? std::string(" variable ") + row.variable : std::string()) + " only";
        // Within the file a repeated setting is a fault, whereas on the command line the last one
        // wins.
        if (lineOfRow[index] != 0)
            return where + key + " is set again (first on line " + std::to_string(lineOfRow[index]) + ")";
        lineOfRow[index] = lineNumber;
        // An empty value is refused here, even for a row without a check; it is not a way to ask
        // for the default.
        if (text.empty()) return where + key + " has no value";
        const std::string fault = FaultOf(row, text);
        if (!fault.empty()) return where + key + " " + QuotedText(text) + " " + fault;
        // The unescaped path is kept in the origin; SettingsReport escapes it when it is shown.
        values[index] = {text, SettingSource::file, path + ":" + std::to_string(lineNumber)};
    }
    return "";
}

// Goes through the table rather than the environment, so unknown variables go unnoticed and the
// first fault in table order is the one reported. As in ApplyFile, entries already replaced stay
// so after a fault; LoadSettings then drops the whole vector.
std::string ApplyEnvironment(std::vector<SettingValue>& values) {
    const auto rows = SettingRows();
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].variable == nullptr) continue;
        const char* text = std::getenv(rows[i].variable);
        if (text == nullptr || text[0] == '\0') continue;
        const std::string fault = FaultOf(rows[i], text);
        if (!fault.empty()) return std::string("environment: ") + rows[i].variable + " " + QuotedText(text) + " " + fault;
        values[i] = {text, SettingSource::environment, rows[i].variable};
    }
    return "";
}

// Applied in the order given, so a later option replaces an earlier one for the same setting. An
// empty text is not skipped as in the environment; it goes to the row's check.
std::string ApplyCommandLine(const std::vector<CommandLineSetting>& commandLine, std::vector<SettingValue>& values) {
    const auto rows = SettingRows();
    for (const CommandLineSetting& given : commandLine) {
        const int index = RowIndex(given.name);
        if (index < 0) return "command line: " + given.origin + " sets no known setting";
        const std::string fault = FaultOf(rows[index], given.text);
        if (!fault.empty()) return "command line: " + given.origin + " " + QuotedText(given.text) + " " + fault;
        values[index] = {given.text, SettingSource::commandLine, given.origin};
    }
    return "";
}

// Escapes byte by byte: 0x1B becomes the four characters \x1B. Bytes from 0x80 up pass unchanged,
// which keeps UTF-8 text readable.
std::string Escaped(const std::string& text, bool quotesToo) {
    static const char hex[] = "0123456789ABCDEF";
    std::string escaped;
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative and would count as control bytes
        // without this cast.
        const auto byte = static_cast<unsigned char>(c);
        if (quotesToo && (c == '"' || c == '\\')) {
            escaped += '\\';
            escaped += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            escaped += "\\x";
            escaped += hex[byte >> 4];
            escaped += hex[byte & 15];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// The text as it is when it can stand alone in a column, else quoted.
std::string ShownText(const std::string& text) {
    // Empty text and spaces at either end would be invisible in a padded column, so they call for
    // quotes as well.
    const bool plain = !text.empty() && text.front() != ' ' && text.back() != ' ' &&
                       std::none_of(text.begin(), text.end(), [](char c) {
                           return static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == '"' || c == '\\';
                       });
    return plain ? text : QuotedText(text);
}

// The width counts bytes; text that is already longer is returned whole.
std::string Padded(std::string text, size_t width) {
    if (text.size() < width) text.append(width - text.size(), ' ');
    return text;
}

}  // namespace

std::string ConfigFilePath() {
    const std::string directory = ConfigDirectory();
    // The empty result is passed on because LoadSettings takes it as "no file"; adding the name to
    // it would give "/config" in the root directory.
    return directory.empty() ? "" : directory + "/config";
}

std::string LoadSettings(const std::string& configPath, const std::vector<CommandLineSetting>& commandLine) {
    // All sources are merged into this local copy, and the store is replaced only when every one
    // has passed. A fault halfway therefore never leaves a mixture in force.
    std::vector<SettingValue> values = Defaults();
    std::string configState = "none";
    std::string fault;
    if (!configPath.empty()) {
        std::string contents;
        std::string readFault;
        switch (ReadWholeFile(configPath, contents, readFault)) {
        case FileRead::missing:
            configState = "not present";
            break;
        case FileRead::failed:
            fault = ControlsEscaped(configPath) + ": cannot be read: " + readFault;
            break;
        case FileRead::read:
            configState = "read";
            fault = ApplyFile(configPath, contents, values);
            break;
        }
    }
    // A source is applied only while there is no fault, so the message names the first one met in
    // the order file, environment, command line.
    if (fault.empty()) fault = ApplyEnvironment(values);
    if (fault.empty()) fault = ApplyCommandLine(commandLine, values);
    if (!fault.empty()) {
        // Emptying the store makes EnsureDefaults fill it again and also forgets the file, so a
        // report after a fault says "none" for it.
        store = Store{};
        EnsureDefaults();
        return fault;
    }
    store.values = std::move(values);
    store.configPath = configPath;
    store.configState = configState;
    return "";
}

// The reference points into the store's vector, so it must not be kept across a call of
// LoadSettings, which replaces that vector.
const SettingValue& SettingOf(const std::string& name) {
    EnsureDefaults();
    const int index = RowIndex(name);
    // The names come from the program itself, so an unknown one is a programming error and ends
    // the process instead of yielding an empty value.
    if (index < 0) {
        std::fprintf(stderr, "printstand: no setting named %s\n", QuotedText(name).c_str());
        std::abort();
    }
    return store.values[index];
}

const std::string& SettingText(const std::string& name) { return SettingOf(name).text; }

std::string SettingsReport() {
    EnsureDefaults();
    std::string report = "configuration file: ";
    report += store.configPath.empty() ? "none" : ControlsEscaped(store.configPath) + " (" + store.configState + ")";
    report += '\n';
    const auto rows = SettingRows();
    // The widths are measured in a first pass over the text as shown, since quotes and escapes
    // make it longer than the value.
    size_t nameWidth = 0;
    size_t textWidth = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        nameWidth = std::max(nameWidth, std::strlen(rows[i].name));
        textWidth = std::max(textWidth, ShownText(store.values[i].text).size());
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        report += Padded(rows[i].name, nameWidth) + " = " + Padded(ShownText(store.values[i].text), textWidth) +
                  "  " + ControlsEscaped(store.values[i].origin) + '\n';
    }
    return report;
}

std::string QuotedText(const std::string& text) {
    std::string quoted = "\"";
    // Quotes inside the text are escaped so that the closing one is unmistakable: a"b becomes
    // "a\"b".
    quoted += Escaped(text, true);
    quoted += '"';
    return quoted;
}

std::string ControlsEscaped(const std::string& text) { return Escaped(text, false); }
