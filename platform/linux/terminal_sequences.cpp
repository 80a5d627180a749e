// Terminal sequences: CSI with decimal parameters.
#include "platform/linux/terminal_sequences.h"

namespace {

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

int Digits(int n) { return n >= 100 ? 3 : (n >= 10 ? 2 : 1); }

void AppendCursorStep(std::string& out, int count, char final) {
    out += "\x1b[";
    if (count > 1) AppendNumber(out, count);
    out += final;
}

// SGR parameters of a colour, each after a ';'.
void AppendColourParameters(std::string& out, const TerminalColour& colour, bool foreground) {
    const int base = foreground ? 30 : 40;
    switch (colour.kind) {
    case TerminalColour::defaultForeground:
    case TerminalColour::defaultBackground:
        return;   // SGR 0 gave the default
    case TerminalColour::indexed:
        out += ';';
        if (colour.index < 8) {
            AppendNumber(out, base + colour.index);
        } else if (colour.index < 16) {
            AppendNumber(out, base + 60 + colour.index - 8);
        } else {
            AppendNumber(out, base + 8);
            out += ";5;";
            AppendNumber(out, colour.index);
        }
        return;
    case TerminalColour::rgb:
        break;
    }
    out += ';';
    AppendNumber(out, base + 8);
    out += ";2;";
    AppendNumber(out, colour.red);
    out += ';';
    AppendNumber(out, colour.green);
    out += ';';
    AppendNumber(out, colour.blue);
}

void AppendForeground(std::string& out, int attribute) {
    const int fg = AnsiOfPc(attribute & 0x0F);
    AppendNumber(out, (fg & 8 ? 90 : 30) + (fg & 7));
}

void AppendBackground(std::string& out, int attribute) {
    AppendNumber(out, 40 + AnsiOfPc((attribute >> 4) & 7));
}

}  // namespace

void AppendCursorTo(std::string& out, int row, int column) {
    out += "\x1b[";
    if (row > 0 || column > 0) AppendNumber(out, row + 1);
    if (column > 0) {
        out += ';';
        AppendNumber(out, column + 1);
    }
    out += 'H';
}

std::string CursorTo(int row, int column) {
    std::string out;
    AppendCursorTo(out, row, column);
    return out;
}

int CursorToLength(int row, int column) {
    if (row == 0 && column == 0) return 3;
    return 3 + Digits(row + 1) + (column > 0 ? 1 + Digits(column + 1) : 0);
}

void AppendCursorForward(std::string& out, int count) { AppendCursorStep(out, count, 'C'); }

void AppendCursorBack(std::string& out, int count) { AppendCursorStep(out, count, 'D'); }

int CursorStepLength(int count) { return count == 1 ? 3 : 3 + Digits(count); }

void AppendEraseCharacters(std::string& out, int count) {
    out += "\x1b[";
    AppendNumber(out, count);
    out += 'X';
}

void AppendEraseToLineEnd(std::string& out) { out += "\x1b[K"; }

void AppendPrivateMode(std::string& out, int mode, bool on) {
    out += "\x1b[?";
    AppendNumber(out, mode);
    out += on ? 'h' : 'l';
}

void AppendPenSgr(std::string& out, const SgrPen& pen) {
    out += "\x1b[0";
    if (pen.bold) out += ";1";
    if (pen.italic) out += ";3";
    if (pen.underline == SgrPen::singleUnderline) out += ";4";
    if (pen.underline == SgrPen::doubleUnderline) out += ";21";
    if (pen.underline == SgrPen::curlyUnderline) out += ";4:3";
    if (pen.blink) out += ";5";
    if (pen.reverse) out += ";7";
    if (pen.strike) out += ";9";
    if (pen.font > 0 && pen.font < 10) {
        out += ";1";
        out += static_cast<char>('0' + pen.font);
    }
    AppendColourParameters(out, pen.fg, true);
    AppendColourParameters(out, pen.bg, false);
    out += pen.extra;
    out += 'm';
}

SgrPen PenOfAttribute(uint8_t attribute) {
    SgrPen pen;
    pen.fg = TerminalColour{TerminalColour::indexed, static_cast<uint8_t>(AnsiOfPc(attribute & 0x0F))};
    pen.bg = TerminalColour{TerminalColour::indexed, static_cast<uint8_t>(AnsiOfPc((attribute >> 4) & 7))};
    pen.blink = (attribute & 0x80) != 0;
    return pen;
}

void AppendAttributeSgr(std::string& out, int pen, int attribute) {
    if (pen == attribute) return;
    std::string full = pen == penDefault ? "\x1b[" : "\x1b[0;";
    AppendForeground(full, attribute);
    full += ';';
    AppendBackground(full, attribute);
    if (attribute & 0x80) full += ";5";
    full += 'm';
    if (pen >= 0) {
        std::string change = "\x1b[";
        const auto separate = [&change] {
            if (change.size() > 2) change += ';';
        };
        if ((pen & 0x0F) != (attribute & 0x0F)) AppendForeground(change, attribute);
        if ((pen & 0x70) != (attribute & 0x70)) {
            separate();
            AppendBackground(change, attribute);
        }
        if ((pen & 0x80) != (attribute & 0x80)) {
            separate();
            change += attribute & 0x80 ? "5" : "25";
        }
        change += 'm';
        if (change.size() < full.size()) full = change;
    }
    out += full;
}
