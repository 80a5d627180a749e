// The pages to forget are told apart by /proc/self/pagemap: a page in
// memory that is a file's page (not an anonymous copy made by a write).
// The program's segments come from dl_iterate_phdr, whose first object is
// the program itself; the stack's lowest page from /proc/self/maps.
#include "platform/linux/host/resident_memory.h"

#include <fcntl.h>
#include <link.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/linux/descriptor.h"

namespace {

constexpr uint64_t pagePresent = uint64_t{1} << 63;
constexpr uint64_t pageOfFile = uint64_t{1} << 61;   // or shared anonymous memory

size_t PageSize() { return static_cast<size_t>(sysconf(_SC_PAGESIZE)); }

int ForgetProgramSegments(struct dl_phdr_info* info, size_t, void*) {
    const uintptr_t page = PageSize();
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[i];
        // Writable segments hold data, and the part made read-only after
        // relocation (RELRO) holds written pages too.
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0) continue;
        const uintptr_t start = (info->dlpi_addr + segment.p_vaddr) & ~(page - 1);
        const uintptr_t end = (info->dlpi_addr + segment.p_vaddr + segment.p_memsz + page - 1) & ~(page - 1);
        ForgetFilePages(reinterpret_cast<const void*>(start), end - start);
    }
    return 1;   // the program only, not the libraries
}

}  // namespace

size_t ForgetFilePages(const void* start, size_t length) {
    const size_t page = PageSize();
    const uintptr_t first = reinterpret_cast<uintptr_t>(start) / page;
    const size_t count = length / page;
    if (count == 0) return 0;
    Descriptor pagemap(open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC));
    if (!pagemap.Valid()) return 0;
    std::vector<uint64_t> entries(count);
    const size_t bytes = count * sizeof(uint64_t);
    if (pread(pagemap.Get(), entries.data(), bytes, static_cast<off_t>(first * sizeof(uint64_t))) !=
        static_cast<ssize_t>(bytes)) {
        return 0;
    }
    size_t forgotten = 0;
    size_t run = 0;   // unchanged pages just before page i
    for (size_t i = 0; i <= count; ++i) {
        if (i < count && (entries[i] & (pagePresent | pageOfFile)) == (pagePresent | pageOfFile)) {
            ++run;
            continue;
        }
        if (run > 0 && madvise(reinterpret_cast<void*>((first + i - run) * page), run * page, MADV_DONTNEED) == 0) {
            forgotten += run;
        }
        run = 0;
    }
    return forgotten;
}

size_t ForgetStackBelowCaller() {
    // Two pages below this function's own frame (a few hundred bytes) lie
    // below everything in use, the calls made from here included.
    volatile char here = 0;
    const uintptr_t page = PageSize();
    const uintptr_t end = (reinterpret_cast<uintptr_t>(&here) - 2 * page) & ~(page - 1);
    uintptr_t low = 0;
    uintptr_t high = 0;
    FILE* maps = std::fopen("/proc/self/maps", "re");
    if (maps == nullptr) return 0;
    char line[512];
    while (std::fgets(line, sizeof line, maps) != nullptr) {
        if (std::strstr(line, "[stack]") == nullptr) continue;
        unsigned long from = 0;
        unsigned long to = 0;
        if (std::sscanf(line, "%lx-%lx", &from, &to) == 2) {
            low = from;
            high = to;
        }
        break;
    }
    std::fclose(maps);
    if (!(low < end && end < high)) return 0;   // not on the main stack
    return madvise(reinterpret_cast<void*>(low), end - low, MADV_DONTNEED) == 0 ? (end - low) / page : 0;
}

void GiveBackFreePages() { malloc_trim(0); }

void GiveBackStartUpMemory() {
    dl_iterate_phdr(ForgetProgramSegments, nullptr);
    ForgetStackBelowCaller();
    GiveBackFreePages();
}
