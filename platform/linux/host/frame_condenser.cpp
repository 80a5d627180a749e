// A small parser over the held bytes that follows the cursor where it is
// known (after an absolute move, along text that does not wrap) and which
// rows have been written over since the cut's move. Whatever could move
// cells (line feeds, scrolling, inserting and deleting, text that may wrap)
// starts the count of rows again; the move stays.
#include "platform/linux/host/frame_condenser.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "platform/linux/host/pen_fold.h"
#include "platform/linux/host/text_scan.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr uint8_t ESC = 0x1B;
constexpr size_t mostHeld = 192 * 1024;
constexpr size_t compactAt = 16 * 1024;
constexpr size_t longestSequence = 64;
// The pen's SGR sequences are folded once they are this long, and given up
// (everything held goes on) when folding leaves them longer than the other.
constexpr size_t foldAt = 1024;
constexpr size_t longestPen = 4096;

bool Printable(uint8_t byte) { return byte >= 0x20 && byte < 0x7F; }

// As PrintableAsciiEnd, thirty-two bytes a step: the text between a
// repaint's sequences is mostly shorter, so that one step finds its end.
[[gnu::always_inline]] inline size_t TextEnd(const char* data, size_t i, size_t size) {
#if defined(__SSE2__)
    const __m128i one = _mm_set1_epi8(1);
    const __m128i space = _mm_set1_epi8(0x20);
    while (i + 32 <= size) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + 16));
        const unsigned printable = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_add_epi8(low, one), space))) |
                                   static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_add_epi8(high, one), space)))
                                       << 16;
        if (printable != 0xFFFFFFFFu) return i + static_cast<size_t>(__builtin_ctz(~printable));
        i += 32;
    }
#endif
    return PrintableAsciiEnd(data, i, size);
}

// ESC [ m, ESC [ 0 m, ESC [ ; ... and ESC [ 0 ; ... start from the default pen.
bool ResetsPen(std::string_view sgr) {
    const size_t first = 2;
    const size_t final = sgr.size() - 1;
    return first == final || sgr[first] == ';' || (sgr[first] == '0' && (first + 1 == final || sgr[first + 1] == ';'));
}

// A number of more than four digits, as at most 9999.
unsigned LongNumber(const char* digits, const char* stop) {
    unsigned n = 0;
    for (; digits < stop; ++digits) n = std::min(n * 10 + static_cast<unsigned>(*digits - '0'), 9999u);
    return n;
}

// Reads the digits at `q` as a number (at most 9999) and leaves `q` on the
// first byte after them; the first three digits one by one (most numbers
// have no more).
[[gnu::always_inline]] inline unsigned ReadNumber(const char*& q) {
    unsigned n = static_cast<uint8_t>(q[0]) - unsigned{'0'};
    if (n >= 10) return 0;
    unsigned digit = static_cast<uint8_t>(q[1]) - unsigned{'0'};
    if (digit >= 10) {
        q += 1;
        return n;
    }
    n = n * 10 + digit;
    digit = static_cast<uint8_t>(q[2]) - unsigned{'0'};
    if (digit >= 10) {
        q += 2;
        return n;
    }
    n = n * 10 + digit;
    const char* const from = q;
    for (q += 3; (digit = static_cast<uint8_t>(*q) - unsigned{'0'}) < 10; ++q) n = n * 10 + digit;
    if (q - from > 4) n = LongNumber(from, q);
    return n;
}

// Bit n of a set of numbers, for numbers below 64 (none for the others).
[[gnu::always_inline]] inline uint64_t NumberBit(unsigned n) { return uint64_t{n < 64} << (n & 63); }

// The NumberBit of the number whose digits are at `q`, leaving `q` on the
// first byte after them (three digits or more without a leading zero are
// passed over: 100 or more).
[[gnu::always_inline]] inline uint64_t ReadNumberBit(const char*& q) {
    if (static_cast<uint8_t>(q[0] - '1') < 9 && static_cast<uint8_t>(q[1] - '0') < 10 &&
        static_cast<uint8_t>(q[2] - '0') < 10) {
        for (q += 3; static_cast<uint8_t>(*q - '0') < 10;) ++q;
        return 0;
    }
    return NumberBit(ReadNumber(q));
}

}  // namespace

// The numbers a CSI sequence's parameters read as: `count` of them (at
// least one: an empty parameter reads as 0), each at most 9999, the first
// `most` of them kept.
struct FrameCondenser::Numbers {
    static constexpr int most = 16;
    int count = 0;
    uint16_t number[most];
};

// A CSI sequence read in one pass: its prefix (0 for none), its numbers
// and what else its parameters hold.
struct FrameCondenser::Csi {
    bool unusual = false;   // a prefix, a colon or `other`
    char prefix = 0;
    bool other = false;     // intermediates, or a prefix not first
    Numbers numbers;
};

// Reads the CSI sequence at `start` (ESC '[' there) in held_, whose bytes
// stop at `end` (bytes[end] is the string's terminating NUL, which ends a
// run of digits too): the index of its final byte, `end` when the bytes stop
// before it, or `none` when it is not to be held (a control inside, or
// longer than longestSequence).
[[gnu::always_inline]] inline size_t FrameCondenser::ReadCsi(const char* bytes, size_t start, size_t end, Csi& csi) {
    // The byte at `last` may only end the sequence; none after it does.
    const size_t last = start + longestSequence + 1;
    const size_t stop = std::min(end, last + 1);
    size_t p = start + 2;
    if (static_cast<uint8_t>(bytes[p] - 0x3C) < 4) {
        csi.unusual = true;
        csi.prefix = bytes[p++];
    }
    Numbers& numbers = csi.numbers;
    numbers.number[1] = 0;
    size_t k = 0;   // the number being read
    for (;;) {
        const size_t from = p;
        unsigned n = 0;
        // The first three digits one by one (most numbers have no more).
        unsigned digit = static_cast<uint8_t>(bytes[p]) - unsigned{'0'};
        if (digit < 10) {
            n = digit;
            digit = static_cast<uint8_t>(bytes[++p]) - unsigned{'0'};
            if (digit < 10) {
                n = n * 10 + digit;
                digit = static_cast<uint8_t>(bytes[++p]) - unsigned{'0'};
                if (digit < 10) {
                    n = n * 10 + digit;
                    for (++p; (digit = static_cast<uint8_t>(bytes[p]) - unsigned{'0'}) < 10; ++p) n = n * 10 + digit;
                    if (p - from > 4) n = LongNumber(bytes + from, bytes + p);
                }
            }
        }
        if (k < Numbers::most) numbers.number[k] = static_cast<uint16_t>(n);
        const uint8_t c = static_cast<uint8_t>(bytes[p]);
        if (c == ';' && p < stop) {
            ++k;
            ++p;
            continue;
        }
        if (p >= stop) return p > last ? none : end;
        if (c >= 0x40 && c <= 0x7E) {
            numbers.count = static_cast<int>(k) + 1;
            return p;
        }
        if (c < 0x20) return none;   // (past `last`, the next round gives up)
        if (c == ':') {
            csi.unusual = true;
            ++k;
        } else {
            csi.unusual = true;
            csi.other = true;   // (what it reads after this no longer counts)
        }
        ++p;
    }
}

// The commonest CSI sequence, read in one pass: parameters of digits and
// semicolons only, then the final byte.
struct FrameCondenser::PlainCsi {
    int count;          // numbers (an empty parameter reads as 0)
    int number[2];      // the first two (0 where there are fewer)
    uint64_t numbers;   // the numbers among them, as NumberBit gives them
    bool resetsPen;     // an SGR of these parameters starts from the default pen
};

// Reads the CSI sequence at `start` (ESC '[' there) as a PlainCsi and where
// its final byte is; false when it is of another form, longer than
// longestSequence or stops before its final byte (ReadCsi reads it then).
[[gnu::always_inline]] inline bool FrameCondenser::ReadPlainCsi(const char* bytes, size_t start,
                                                                 const Colours& colours, PlainCsi& csi, size_t& final) {
    const char* const first = bytes + start + 2;
    const char* q = first;
    unsigned n = ReadNumber(q);
    csi.number[0] = static_cast<int>(n);
    csi.number[1] = 0;
    // ESC [ m, ESC [ 0 m, ESC [ ; ... and ESC [ 0 ; ...
    csi.resetsPen = n == 0 && q - first <= 1;
    uint64_t numbers = NumberBit(n);
    int count = 1;
    if (*q == ';') {
        const char* const second = ++q;
        n = ReadNumber(q);
        csi.number[1] = static_cast<int>(n);
        // A colour first: the numbers that are its own are no others.
        int own = 0;
        if ((numbers & colours.starts) == 0) {
            numbers |= NumberBit(n);
        } else if (q - second == 1) {
            own = colours.arguments[n];
        }
        count = 2;
        while (*q == ';') {
            ++q;
            const uint64_t bit = ReadNumberBit(q);
            if (own > 0) {
                --own;
            } else {
                numbers |= bit;
            }
            ++count;
        }
    }
    // (The string's terminating NUL ends the bytes: no final byte.)
    if (static_cast<uint8_t>(*q - 0x40) > 0x3E || q - first > static_cast<ptrdiff_t>(longestSequence) - 1) {
        return false;
    }
    csi.count = count;
    csi.numbers = numbers;
    final = static_cast<size_t>(q - bytes);
    return true;
}

[[gnu::always_inline]] inline void FrameCondenser::Cover(int row) {
    if (candidate_ == none || row < 0 || row >= rows_ || covered_[static_cast<size_t>(row)]) return;
    covered_[static_cast<size_t>(row)] = 1;
    if (++coveredCount_ == rows_) Cut();
}

void FrameCondenser::Feed(const char* data, size_t size, int rows, int columns) {
    onlyLeft_ = false;
    if (Holding() && (rows != rows_ || columns != columns_)) Flush();
    if (!Holding()) {
        Forget();
        rows_ = rows;
        columns_ = columns;
        covered_.assign(static_cast<size_t>(rows), 0);
    } else if (start_ >= compactAt && start_ * 2 >= held_.size()) {
        Compact();
    }
    // A sequence the bytes stopped in is read again from its start.
    size_t i = unfinished_ ? sequenceStart_ : held_.size();
    unfinished_ = false;
    held_.append(data, size);
    // held_ stays as it is until the end (a cut only moves start_) or until
    // it is given to the emulator.
    const char* const bytes = held_.data();
    const size_t end = held_.size();
    // The byte at i (the string's terminating NUL at the end).
    uint8_t byte = static_cast<uint8_t>(bytes[i]);
    while (i < end) {
        if (Printable(byte)) {
            const size_t textEnd = TextEnd(bytes, i + 1, end);
            Text(textEnd - i);
            i = textEnd;
            byte = static_cast<uint8_t>(bytes[i]);
        }
        // The commonest sequences first.
        while (byte == ESC && bytes[i + 1] == '[') {
            PlainCsi plain;
            size_t final;
            if (!ReadPlainCsi(bytes, i, colours_, plain, final)) break;
            if (!Act(i, final, bytes[final], plain)) return;   // given to the emulator
            i = final + 1;
            byte = static_cast<uint8_t>(bytes[i]);
        }
        if (Printable(byte)) continue;
        if (i >= end) break;
        if (byte == ESC) {
            const bool last = i + 1 == end;   // (bytes[end] is NUL)
            if (bytes[i + 1] != '[' && !last) {
                Unsafe();
                return;
            }
            Csi csi;
            const size_t final = last ? end : ReadCsi(bytes, i, end, csi);
            if (final == end) {
                unfinished_ = true;
                sequenceStart_ = i;
                break;
            }
            if (final == none) {
                Unsafe();
                return;
            }
            Dispatch(i, final, csi);
            if (!Holding()) return;   // given to the emulator
            i = final + 1;
            byte = static_cast<uint8_t>(bytes[i]);
            continue;
        }
        if (byte >= 0x80) {
            if (acceptSgr_ != nullptr) {
                Unsafe();
                return;
            }
            // A character beyond ASCII: its width (and so any wrap) is
            // not followed here.
            if ((byte & 0xC0) != 0x80) {
                ResetCoverage();
                row_ = -1;
            }
        } else if (byte == '\r') {
            if (row_ >= 0) {
                column_ = 0;
                fromRowStart_ = true;
            }
        } else if (byte == '\n' || byte == 0x0B || byte == 0x0C) {
            // Lines that scroll by before any move: nothing to wait for.
            if (candidate_ == none) {
                Unsafe();
                return;
            }
            ResetCoverage();
            row_ = -1;
        } else if (byte == '\b' || byte == '\t') {
            row_ = -1;
        } else if (byte != 0x07 && byte != 0) {
            Unsafe();
            return;
        }
        byte = static_cast<uint8_t>(bytes[++i]);
    }
    if (held_.size() - start_ > mostHeld) Flush();
}

void FrameCondenser::Flush() {
    if (Holding()) sink_(user_, held_.data() + start_, held_.size() - start_);
    Forget();
}

int FrameCondenser::PendingWrap() const {
    if (!Holding() || unfinished_ || row_ < 0) return -1;
    return column_ == columns_ ? 1 : 0;
}

void FrameCondenser::Unsafe() { Flush(); }

void FrameCondenser::Forget() {
    onlyLeft_ = false;
    held_.clear();
    start_ = 0;
    unfinished_ = false;
    candidate_ = none;
    pen_.clear();
    penFrom_ = 0;
    penSize_ = 0;
    margins_.clear();
    cursorMode_.clear();
    ResetCoverage();
    row_ = -1;
    fromRowStart_ = false;
}

[[gnu::always_inline]] inline void FrameCondenser::Text(size_t count) {
    if (row_ >= 0 && static_cast<size_t>(column_) + count <= static_cast<size_t>(columns_)) {
        column_ += static_cast<int>(count);
        if (fromRowStart_ && column_ == columns_) Cover(row_);
        return;
    }
    // Where the cursor is not known, or past the row: it may wrap and scroll.
    ResetCoverage();
    row_ = -1;
}

void FrameCondenser::Dispatch(size_t start, size_t end, const Csi& csi) {
    // held_[start] is ESC, then '[', parameters and at `end` the final byte.
    const char final = held_[end];
    const Numbers& numbers = csi.numbers;
    // (Sequences of no unusual form are read by ReadPlainCsi and acted on
    // there.)
    if (!csi.unusual || csi.other) {
        Unsafe();
    } else if (csi.prefix == '?') {
        if ((final == 'h' || final == 'l') && numbers.count == 1 && numbers.number[0] == 25) {
            cursorMode_ = std::string_view(held_.data() + start, end + 1 - start);
        } else {
            Unsafe();
        }
    } else if (csi.prefix != 0 || final != 'm') {
        Unsafe();
    } else {
        Pen(start, end, true, ResetsPen(std::string_view(held_.data() + start, end + 1 - start)));
    }
}

[[gnu::always_inline]] inline bool FrameCondenser::Act(size_t start, size_t end, char final, const PlainCsi& csi) {
    // held_[start] is ESC, then '[', parameters and at `end` the final byte.
    const int count = csi.count;
    if (final == 'm') return Pen(start, end, (csi.numbers & asks_) != 0, csi.resetsPen);
    const int* const parameters = csi.number;
    // (The next two are the commonest after SGR.)
    if (final == 'H' || final == 'f') {
        const int row = std::clamp(parameters[0], 1, rows_);
        const int column = std::clamp(parameters[1], 1, columns_);   // (0 when not given)
        row_ = row - 1;
        column_ = column - 1;
        fromRowStart_ = column_ == 0;
        if (candidate_ == none) {
            candidate_ = start;
            WritePen(start);
            penAtCandidate_ = pen_;
            marginsAtCandidate_ = margins_;
            cursorModeAtCandidate_ = cursorMode_;
            ResetCoverage();
        }
        return true;
    }
    if (final == 'K') {
        if (row_ >= 0 && ((parameters[0] == 0 && fromRowStart_) || parameters[0] == 2)) Cover(row_);
        if (column_ == columns_) row_ = -1;
        return true;
    }
    const auto sequence = [&] { return std::string_view(held_.data() + start, end + 1 - start); };
    switch (final) {
    case 'J':
        // (ED 3 erases only the lines scrolled off.)
        if (parameters[0] == 2) {
            CoverAll();
        } else if (parameters[0] == 0 && row_ >= 0 && column_ == 0) {
            for (int r = row_; r < rows_ && candidate_ != none; ++r) Cover(r);
        }
        return true;
    case 'X':
    case 'n':
    case 'c':
        return true;
    case 'A': case 'B': case 'C': case 'D': case 'E': case 'F': case 'G': case 'd':
    case '`': case 'a': case 'e': case 'I': case 'Z':
        row_ = -1;
        fromRowStart_ = false;
        return true;
    case 'r': {
        // Margins that leave no region are ignored, as xterm ignores them.
        const int top = parameters[0] > 0 ? parameters[0] : 1;
        const int bottom = count > 1 && parameters[1] > 0 ? std::min(parameters[1], rows_) : rows_;
        if (top < bottom) margins_ = sequence();
        row_ = -1;
        fromRowStart_ = false;
        return true;
    }
    case 'L': case 'M': case 'S': case 'T': case '@': case 'P':
        ResetCoverage();
        row_ = -1;
        fromRowStart_ = false;
        return true;
    default:
        Unsafe();
        return false;
    }
}

// Asks acceptSgr_ about the SGR from `start` to `end` (a call of its own:
// made inside the reading loop, the call through the pointer costs the loop
// its registers).
[[gnu::noinline]] bool FrameCondenser::Accepted(size_t start, size_t end) const {
    return acceptSgr_(held_.data() + start + 2, held_.data() + end);
}

[[gnu::always_inline]] inline bool FrameCondenser::Pen(size_t start, size_t end, bool ask, bool resets) {
    if (acceptSgr_ != nullptr && ask && !Accepted(start, end)) {
        Unsafe();
        return false;
    }
    const size_t size = end + 1 - start;
    if (resets) {
        pen_.clear();
        penFrom_ = start;
        penSize_ = 0;
    }
    penSize_ += size;
    if (penSize_ > foldAt) {
        // Long runs of SGR sequences without a reset are folded.
        WritePen(end + 1);
        pen_ = FoldedPen(pen_);
        penSize_ = pen_.size();
        if (pen_.size() > longestPen) {
            Unsafe();
            return false;
        }
    }
    return true;
}

void FrameCondenser::WritePen(size_t upTo) {
    // Every escape held starts a CSI sequence, whole before `upTo`.
    const char* const bytes = held_.data();
    for (size_t at = penFrom_; at < upTo;) {
        const void* found = std::memchr(bytes + at, ESC, upTo - at);
        if (found == nullptr) break;
        const size_t sequence = static_cast<size_t>(static_cast<const char*>(found) - bytes);
        size_t final = sequence + 2;
        while (static_cast<uint8_t>(bytes[final] - 0x20) < 0x20) ++final;
        if (bytes[final] == 'm') pen_.append(bytes + sequence, final + 1 - sequence);
        at = final + 1;
    }
    penFrom_ = upTo;
}

void FrameCondenser::CoverAll() {
    if (candidate_ == none) return;
    Cut();
}

void FrameCondenser::ResetCoverage() {
    if (coveredCount_ == 0) return;
    std::fill(covered_.begin(), covered_.end(), 0);
    coveredCount_ = 0;
}

void FrameCondenser::DropHeld() {
    if (!Holding() || onlyLeft_) return;
    WritePen(unfinished_ ? sequenceStart_ : held_.size());
    const std::string replay = margins_ + cursorMode_ + pen_;
    const int rows = rows_;
    const int columns = columns_;
    Forget();
    if (!replay.empty()) Feed(replay.data(), replay.size(), rows, columns);
    onlyLeft_ = true;
}

void FrameCondenser::Cut() {
    if (beforeCut_ != nullptr) beforeCut_(user_);
    // What came before the move is gone (the bytes are moved down only
    // now and then, between feeds); what it left that is no cells is held
    // in its place, just before the move (a later cut leaves all of it
    // again), or goes to the sink where there is no room.
    const size_t replay = marginsAtCandidate_.size() + cursorModeAtCandidate_.size() + penAtCandidate_.size();
    if (replay <= candidate_) {
        start_ = candidate_ - replay;
        char* at = held_.data() + start_;
        for (const std::string* part : {&marginsAtCandidate_, &cursorModeAtCandidate_, &penAtCandidate_}) {
            std::memcpy(at, part->data(), part->size());
            at += part->size();
        }
    } else {
        const std::string bytes = marginsAtCandidate_ + cursorModeAtCandidate_ + penAtCandidate_;
        sink_(user_, bytes.data(), bytes.size());
        start_ = candidate_;
    }
    candidate_ = none;
    ResetCoverage();
}

void FrameCondenser::Compact() {
    held_.erase(0, start_);
    penFrom_ -= start_;
    if (candidate_ != none) candidate_ -= start_;
    if (unfinished_) sequenceStart_ -= start_;
    start_ = 0;
}
