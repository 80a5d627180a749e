// The number of descriptors this process has open, for tests that check
// nothing is left open after an error.
#pragma once

#include <filesystem>

inline int OpenDescriptorCount() {
    int count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
    return count;
}
