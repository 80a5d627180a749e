// SGR parameters folded attribute by attribute, in the meaning libvterm
// gives them.
#include "platform/linux/host/pen_fold.h"

#include <array>
#include <cstdint>
#include <vector>

namespace {

class PenFold {
public:
    // Follows one whole SGR sequence, ESC [ ... m.
    void Add(std::string_view sgr);
    void Clear() { *this = PenFold(); }
    // The SGR sequences that do what those added did (empty for none).
    std::string Sgr() const;

private:
    // The attributes, each a bit of `touched_` once a sequence set it.
    enum Attribute : uint8_t { bold, italic, underline, blink, reverse, strike, font, foreground, background,
                               attributeCount };
    bool Fold(std::string_view parameters);
    void Set(Attribute attribute, std::string value);

    bool reset_ = false;    // starts from the default pen
    uint16_t touched_ = 0;
    std::string values_[attributeCount];   // the parameters that give each its last value
    bool opaque_ = false;   // a parameter not folded came: `raw_` holds the sequences since
    std::string raw_;
};

bool AllDigits(std::string_view s) {
    if (s.size() > 5) return false;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

int NumberOf(std::string_view s) {
    int n = 0;
    for (char c : s) n = n * 10 + (c - '0');
    return n;
}

void PenFold::Set(Attribute attribute, std::string value) {
    touched_ = static_cast<uint16_t>(touched_ | (1u << attribute));
    values_[attribute] = std::move(value);
}

// Whether `n` is an SGR parameter folded here (38 and 48 apart): those
// libvterm gives a meaning, each setting one attribute of its own. The rest
// (dim, concealed, overline, the underline colour, which the filter takes
// out before libvterm; rapid blink and others libvterm does not know) are
// kept as they came.
bool Known(int n) {
    return n == 0 || n == 1 || n == 3 || n == 4 || n == 5 || n == 7 || n == 9 || (n >= 10 && n <= 19) || n == 21 ||
           n == 22 || n == 23 || n == 24 || n == 25 || n == 27 || n == 29 || (n >= 30 && n <= 37) || n == 39 ||
           (n >= 40 && n <= 47) || n == 49 || (n >= 90 && n <= 97) || (n >= 100 && n <= 107);
}

// Folds one sequence's parameters in; false (nothing changed) when one of
// them is not known here.
bool PenFold::Fold(std::string_view parameters) {
    constexpr size_t most = 32;
    std::array<std::string_view, most> groups;
    std::array<int, most> numbers{};
    size_t count = 0;
    for (size_t start = 0;;) {
        if (count == most) return false;
        const size_t end = parameters.find(';', start);
        const std::string_view g =
            parameters.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!AllDigits(g)) return false;
        groups[count] = g;
        numbers[count++] = g.empty() ? 0 : NumberOf(g);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Every parameter known, and every colour whole, before anything changes.
    for (size_t i = 0; i < count; ++i) {
        const int n = numbers[i];
        if (n == 38 || n == 48) {
            const size_t own = i + 1 < count && numbers[i + 1] == 5 && groups[i + 1].size() == 1   ? 2
                               : i + 1 < count && numbers[i + 1] == 2 && groups[i + 1].size() == 1 ? 4
                                                                                                    : 0;
            if (own == 0 || i + own >= count) return false;
            i += own;
        } else if (!Known(n)) {
            return false;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const int n = numbers[i];
        const std::string_view text = groups[i];
        if (n == 38 || n == 48) {
            const size_t own = numbers[i + 1] == 5 ? 2 : 4;
            // The colour's own parameters follow: 5;N or 2;R;G;B.
            const size_t end = static_cast<size_t>(groups[i + own].data() + groups[i + own].size() - text.data());
            Set(n == 38 ? foreground : background, std::string(text.data(), end));
            i += own;
        } else if (n == 0) {
            Clear();
            reset_ = true;
        } else if (n == 1 || n == 22) {
            Set(bold, std::string(text));
        } else if (n == 3 || n == 23) {
            Set(italic, std::string(text));
        } else if (n == 4 || n == 21 || n == 24) {
            Set(underline, std::string(text));
        } else if (n == 5 || n == 25) {
            Set(blink, std::string(text));
        } else if (n == 7 || n == 27) {
            Set(reverse, std::string(text));
        } else if (n == 9 || n == 29) {
            Set(strike, std::string(text));
        } else if (n >= 10 && n <= 19) {
            Set(font, std::string(text));
        } else if ((n >= 30 && n <= 39) || (n >= 90 && n <= 97)) {
            Set(foreground, std::string(text));
        } else if ((n >= 40 && n <= 49) || (n >= 100 && n <= 107)) {
            Set(background, std::string(text));
        }
    }
    return true;
}

void PenFold::Add(std::string_view sgr) {
    const std::string_view parameters = sgr.substr(2, sgr.size() - 3);
    if (!opaque_ && Fold(parameters)) return;
    // The sequences themselves from the first one not known on; a reset
    // among known parameters starts afresh.
    if (opaque_ && parameters.find(':') == std::string_view::npos) {
        PenFold trial;
        if (trial.Fold(parameters) && trial.reset_) {
            *this = std::move(trial);
            return;
        }
    }
    opaque_ = true;
    raw_.append(sgr);
}

std::string PenFold::Sgr() const {
    std::vector<std::string> parameters;
    if (reset_) parameters.push_back("0");
    for (int a = 0; a < attributeCount; ++a) {
        if ((touched_ & (1u << a)) != 0) parameters.push_back(values_[a]);
    }
    std::string out;
    if (!parameters.empty()) {
        out = "\x1b[";
        for (size_t i = 0; i < parameters.size(); ++i) {
            if (i > 0) out += ';';
            out += parameters[i];
        }
        out += 'm';
    }
    return out + raw_;
}

}  // namespace

std::string FoldedPen(std::string_view sequences) {
    PenFold fold;
    size_t start = 0;
    while (start < sequences.size()) {
        const size_t end = sequences.find('m', start);
        if (end == std::string_view::npos) break;
        fold.Add(sequences.substr(start, end + 1 - start));
        start = end + 1;
    }
    return fold.Sgr();
}
