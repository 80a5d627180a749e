// How fast the screen copy takes each workload of bench/workloads.h: the
// copy with its condensers, libvterm fed every byte, and the output tracker
// alone, in MB/s, at 80x25 and 240x70, and how long the copy's first read
// after the flood takes (catching up and letting go of what it holds).
// Usage: bench_copy_feed [MB per workload] [workload short name] [80x25|240x70] [copy]
// (the last three pick one workload, one size and only the copy, to profile
// it alone)
#include <vterm.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/workloads.h"
#include "platform/linux/host/output_tracker.h"
#include "platform/linux/host/screen_copy.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t chunk = 64 * 1024;

template <typename F>
double MbPerSecond(const std::string& bytes, F feed) {
    const auto start = Clock::now();
    for (size_t at = 0; at < bytes.size(); at += chunk) feed(bytes.data() + at, std::min(chunk, bytes.size() - at));
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return static_cast<double>(bytes.size()) / 1e6 / seconds;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? static_cast<size_t>(std::atoi(argv[1])) : 8;
    const std::string onlyKind = argc > 2 ? argv[2] : "";
    const std::string onlySize = argc > 3 ? argv[3] : "";
    const bool onlyCopy = argc > 4 && std::string(argv[4]) == "copy";
    std::printf("%-40s %7s  %9s %9s %9s %9s\n", "workload", "size", "copy", "libvterm", "tracker", "wake ms");
    const int sizes[2][2] = {{25, 80}, {70, 240}};
    for (const auto& size : sizes) {
        if (!onlySize.empty() && onlySize != std::to_string(size[1]) + "x" + std::to_string(size[0])) continue;
        for (workloads::Kind kind : workloads::allKinds) {
            if (!onlyKind.empty() && onlyKind != workloads::ShortName(kind)) continue;
            const std::string bytes =
                workloads::WithOnlcr(workloads::Generate(kind, size[0], size[1], megabytes << 20, 1));
            // The copy's time counts until it has caught up with the last
            // byte and let go of all it holds, as at a wake-up; that last
            // step is also timed alone.
            ScreenCopy copy(size[0], size[1]);
            double wakeMs = 0;
            const double condensed = MbPerSecond(bytes, [&](const char* p, size_t n) {
                copy.Feed({p, n});
                if (p + n == bytes.data() + bytes.size()) {
                    uint8_t cells[80 * 25 * 2];
                    const auto start = Clock::now();
                    copy.FillCells(cells);
                    wakeMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                }
            });
            double plain = 0;
            double tracked = 0;
            if (!onlyCopy) {
                VTerm* vt = vterm_new(size[0], size[1]);
                vterm_set_utf8(vt, 1);
                VTermScreen* screen = vterm_obtain_screen(vt);
                vterm_screen_enable_altscreen(screen, 1);
                vterm_screen_reset(screen, 1);
                plain = MbPerSecond(bytes, [&](const char* p, size_t n) { vterm_input_write(vt, p, n); });
                vterm_free(vt);
                OutputTracker tracker;
                tracked = MbPerSecond(bytes, [&](const char* p, size_t n) { tracker.Feed({p, n}); });
            }
            std::printf("%-40s %3dx%-3d  %9.1f %9.1f %9.1f %9.2f\n", workloads::Name(kind), size[1], size[0],
                        condensed, plain, tracked, wakeMs);
        }
    }
    return 0;
}
