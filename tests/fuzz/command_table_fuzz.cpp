// The command table loader over any table text: it ends, with error 4 or
// with 0 to 50 entries, every label exactly the label width.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/command_table.h"
#include "platform/runtime_error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        LoadCommandTableFrom(text);
    } catch (const RuntimeError& error) {
        if (error.number != 4 || commandCount != 0) std::abort();
        return 0;
    }
    if (commandCount < 0 || commandCount > commandLimit) std::abort();
    for (int i = 1; i <= commandCount; ++i) {
        if (commandLabels[i].size() != static_cast<size_t>(labelWidth)) std::abort();
    }
    return 0;
}
