// Time left before a deadline, as the millisecond time-out poll() takes.
#pragma once

#include <chrono>
#include <climits>

// Milliseconds from now to `deadline`: 0 once it has passed, never more than
// poll() can take.
inline int RemainingMs(std::chrono::steady_clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}
