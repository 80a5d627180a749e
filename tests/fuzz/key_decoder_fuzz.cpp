// The key decoder over any terminal input: every call consumes bytes it was
// given, a final decode always makes progress, an incomplete prefix is
// decoded once it is final, and the hot-key search stays inside the input.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/linux/host/relay.h"
#include "platform/linux/terminal/key_decoder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    for (size_t pos = 0; pos < input.size();) {
        const std::string_view rest = input.substr(pos);
        const KeyEvent partial = DecodeKey(rest, false);
        const KeyEvent whole = DecodeKey(rest, true);
        if (partial.length > rest.size() || whole.length > rest.size() || whole.length == 0) std::abort();
        if (partial.length != 0 && (partial.length != whole.length || partial.key != whole.key)) std::abort();
        pos += whole.length;
    }
    HotKey hotKey;
    hotKey.set = true;
    hotKey.shiftState = shiftAlt;
    hotKey.scanCode = 0x17;
    PasteState paste;
    const HotKeyMatch match = FindHotKey(input, hotKey, paste);
    if (match.found && !(match.start < match.end && match.end <= input.size())) std::abort();
    return 0;
}
