// The terminal's profile from the locale, terminfo and the environment, and
// glyphs in its character set. Terminfo (libtinfo) is loaded only for a
// terminal that is not UTF-8, the one case that asks it: a UTF-8 terminal,
// the usual one, does not keep the library mapped for nothing.
#include "platform/linux/terminal/terminal_profile.h"

#include <curses.h>
#include <dlfcn.h>
#include <langinfo.h>
#include <term.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "platform/linux/terminal/cp437.h"

namespace {

TerminalProfile profile;

constexpr char designateGraphics[] = "\x1b(0";
constexpr char designateAscii[] = "\x1b(B";

// The line glyphs that the DEC special graphics set lacks, as the nearest
// glyph it has: double and mixed lines as single lines, shades and blocks as
// the checkerboard.
char32_t SingleLineOf(char32_t c) {
    switch (c) {
    case 0x2550: return 0x2500;
    case 0x2551: return 0x2502;
    case 0x2552: case 0x2553: case 0x2554: return 0x250C;
    case 0x2555: case 0x2556: case 0x2557: return 0x2510;
    case 0x2558: case 0x2559: case 0x255A: return 0x2514;
    case 0x255B: case 0x255C: case 0x255D: return 0x2518;
    case 0x255E: case 0x255F: case 0x2560: return 0x251C;
    case 0x2561: case 0x2562: case 0x2563: return 0x2524;
    case 0x2564: case 0x2565: case 0x2566: return 0x252C;
    case 0x2567: case 0x2568: case 0x2569: return 0x2534;
    case 0x256A: case 0x256B: case 0x256C: return 0x253C;
    case 0x2591: case 0x2593: case 0x2588: case 0x2580: case 0x2584: case 0x258C: case 0x2590: case 0x25A0:
        return 0x2592;
    default: return c;
    }
}

// The DEC special graphics character of a glyph, 0 if the set has none.
char DecGraphicOf(char32_t c) {
    switch (SingleLineOf(c)) {
    case 0x25C6: return '`';
    case 0x2592: return 'a';
    case 0x00B0: return 'f';
    case 0x00B1: return 'g';
    case 0x2518: return 'j';
    case 0x2510: return 'k';
    case 0x250C: return 'l';
    case 0x2514: return 'm';
    case 0x253C: return 'n';
    case 0x23BA: return 'o';
    case 0x23BB: return 'p';
    case 0x2500: return 'q';
    case 0x23BC: return 'r';
    case 0x23BD: return 's';
    case 0x251C: return 't';
    case 0x2524: return 'u';
    case 0x2534: return 'v';
    case 0x252C: return 'w';
    case 0x2502: return 'x';
    case 0x2264: return 'y';
    case 0x2265: return 'z';
    case 0x03C0: return '{';
    case 0x2260: return '|';
    case 0x00B7: return '~';
    default: return 0;
    }
}

// An ASCII stand-in for a line, shade or block glyph, 0 for other glyphs.
char AsciiStandInOf(char32_t c) {
    switch (c) {
    case 0x2500: return '-';
    case 0x2550: return '=';
    case 0x2502: case 0x2551: return '|';
    case 0x2591: return '.';
    case 0x2592: return ':';
    case 0x2593: case 0x2588: case 0x25A0: return '#';
    case 0x2580: return '"';
    case 0x2584: return '_';
    case 0x258C: case 0x2590: return '#';
    case 0x25C6: return '*';
    case 0x2264: return '<';
    case 0x2265: return '>';
    case 0x23BA: case 0x23BB: return '-';
    case 0x23BC: case 0x23BD: return '_';
    default: break;
    }
    // Corners, tees and crossings of every kind.
    if ((c >= 0x250C && c <= 0x254B) || (c >= 0x2552 && c <= 0x256C)) return '+';
    return 0;
}

void Graphics(std::string& out, bool on, bool& graphics) {
    if (graphics == on) return;
    out += on ? designateGraphics : designateAscii;
    graphics = on;
}

bool IsUtf8Codeset(const char* codeset) {
    return codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

// The terminfo functions asked, from libtinfo loaded the first time.
struct Terminfo {
    decltype(&::setupterm) setupterm = nullptr;
    decltype(&::tigetstr) tigetstr = nullptr;
    decltype(&::set_curterm) set_curterm = nullptr;
    decltype(&::del_curterm) del_curterm = nullptr;
};

// Null when the library or one of its functions cannot be had.
const Terminfo* LoadTerminfo() {
    static const Terminfo* const loaded = [] () -> const Terminfo* {
        void* handle = dlopen("libtinfo.so.6", RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return nullptr;
        static Terminfo library;
        library.setupterm = reinterpret_cast<decltype(library.setupterm)>(dlsym(handle, "setupterm"));
        library.tigetstr = reinterpret_cast<decltype(library.tigetstr)>(dlsym(handle, "tigetstr"));
        library.set_curterm = reinterpret_cast<decltype(library.set_curterm)>(dlsym(handle, "set_curterm"));
        library.del_curterm = reinterpret_cast<decltype(library.del_curterm)>(dlsym(handle, "del_curterm"));
        const bool complete = library.setupterm != nullptr && library.tigetstr != nullptr &&
                              library.set_curterm != nullptr && library.del_curterm != nullptr;
        return complete ? &library : nullptr;
    }();
    return loaded;
}

}  // namespace

bool TerminfoHasDecGraphics(const char* term) {
    if (term == nullptr || term[0] == '\0') return false;
    const Terminfo* terminfo = LoadTerminfo();
    if (terminfo == nullptr) return false;   // as a terminal terminfo does not know
    int error = 0;
    if (terminfo->setupterm(term, STDOUT_FILENO, &error) != OK) return false;
    const auto capability = [terminfo](const char* name) -> std::string {
        const char* value = terminfo->tigetstr(name);
        if (value == nullptr || value == reinterpret_cast<char*>(-1)) return "";
        return value;
    };
    const std::string smacs = capability("smacs");
    const std::string enacs = capability("enacs");
    const std::string acsc = capability("acsc");
    terminfo->del_curterm(terminfo->set_curterm(nullptr));
    const bool switches = smacs == designateGraphics || (smacs == "\x0e" && enacs.find("\x1b)0") != std::string::npos);
    // The lines themselves are the set's own characters.
    return switches && acsc.find("qq") != std::string::npos && acsc.find("xx") != std::string::npos;
}

TerminalProfile ProfileFor(const char* codeset, const char* term, bool insideTmux) {
    TerminalProfile p;
    p.eightBit = !IsUtf8Codeset(codeset);
    if (p.eightBit) p.glyphs = TerminfoHasDecGraphics(term) ? GlyphSet::decGraphics : GlyphSet::ascii;
    const bool multiplexerTerm = term != nullptr && (std::strncmp(term, "screen", 6) == 0 || std::strncmp(term, "tmux", 4) == 0);
    p.multiplexer = insideTmux || multiplexerTerm;
    return p;
}

void ChooseTerminalProfile() {
    std::setlocale(LC_CTYPE, "");
    const char* tmux = std::getenv("TMUX");
    profile = ProfileFor(nl_langinfo(CODESET), std::getenv("TERM"), tmux != nullptr && tmux[0] != '\0');
}

const TerminalProfile& CurrentTerminalProfile() { return profile; }

void SetTerminalProfile(const TerminalProfile& newProfile) { profile = newProfile; }

void AppendCharacter(std::string& out, char32_t c, bool& graphics) {
    if (profile.glyphs == GlyphSet::utf8) {
        AppendUtf8(out, c);
        return;
    }
    if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF)) {
        Graphics(out, false, graphics);
        out += static_cast<char>(c);
        return;
    }
    if (profile.glyphs == GlyphSet::decGraphics) {
        const char dec = DecGraphicOf(c);
        if (dec != 0) {
            Graphics(out, true, graphics);
            out += dec;
            return;
        }
    }
    const char standIn = AsciiStandInOf(c);
    Graphics(out, false, graphics);
    out += standIn != 0 ? standIn : '?';
}

void AppendCp437Glyph(std::string& out, uint8_t byte, bool& graphics) {
    if (profile.glyphs == GlyphSet::utf8) {
        out += Cp437ToUtf8(byte);
        return;
    }
    AppendCharacter(out, Cp437ToUnicode(byte), graphics);
}

void EndGlyphs(std::string& out, bool& graphics) { Graphics(out, false, graphics); }

size_t Cp437GlyphSize(uint8_t byte) {
    return profile.glyphs == GlyphSet::utf8 ? Cp437ToUtf8(byte).size() : 1;
}
