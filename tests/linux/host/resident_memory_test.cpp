// What the resident program gives back: the pages of a file mapping that
// hold the file unchanged are unmapped (they read as the file again), a
// page written since it was mapped and pages of no file are kept; the
// stack below the caller is unmapped, its own frames kept; the program's
// own data and relocated pointers outlive the give-back.
#include "platform/linux/host/resident_memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));

bool InMemory(const void* address) {
    const int map = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    uint64_t entry = 0;
    const off_t at = static_cast<off_t>(reinterpret_cast<uintptr_t>(address) / page * sizeof entry);
    const bool read = map >= 0 && pread(map, &entry, sizeof entry, at) == static_cast<ssize_t>(sizeof entry);
    if (map >= 0) close(map);
    return read && (entry >> 63) != 0;
}

// A file of `pages` pages, page i filled with 'a' + i, mapped privately
// and writably, every page read once.
struct MappedFile {
    explicit MappedFile(size_t pages) : size(pages * page) {
        char name[] = "/tmp/resident-memory-test-XXXXXX";
        fd = mkstemp(name);
        unlink(name);
        std::string bytes;
        for (size_t i = 0; i < pages; ++i) bytes.append(page, static_cast<char>('a' + i));
        if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
        base = static_cast<volatile char*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0));
        for (size_t i = 0; i < pages; ++i) (void)base[i * page];
    }
    ~MappedFile() {
        munmap(const_cast<char*>(base), size);
        close(fd);
    }
    const volatile char* Page(size_t i) const { return base + i * page; }
    size_t size;
    int fd = -1;
    volatile char* base = nullptr;
};

TEST(ResidentMemory, UnchangedFilePagesAreUnmappedAndWrittenOnesKept) {
    MappedFile file(5);
    ASSERT_TRUE(InMemory(const_cast<const char*>(file.Page(0))));
    file.base[2 * page + 7] = 'X';   // as a debugger's breakpoint would
    EXPECT_EQ(ForgetFilePages(const_cast<const char*>(file.base), file.size), 4u);
    const struct {
        size_t page;
        bool kept;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, false}, {4, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(InMemory(const_cast<const char*>(file.Page(c.page))), c.kept) << "page " << c.page;
    }
    // Read again, each page holds what it held.
    for (const auto& c : cases) EXPECT_EQ(file.Page(c.page)[0], static_cast<char>('a' + c.page)) << "page " << c.page;
    EXPECT_EQ(file.Page(2)[7], 'X');
}

TEST(ResidentMemory, OnlyTheRangeAskedForAndNeverMemoryOfNoFile) {
    MappedFile file(4);
    EXPECT_EQ(ForgetFilePages(const_cast<const char*>(file.Page(1)), 2 * page), 2u);
    EXPECT_TRUE(InMemory(const_cast<const char*>(file.Page(0))));
    EXPECT_FALSE(InMemory(const_cast<const char*>(file.Page(1))));
    EXPECT_FALSE(InMemory(const_cast<const char*>(file.Page(2))));
    EXPECT_TRUE(InMemory(const_cast<const char*>(file.Page(3))));

    auto* anonymous = static_cast<volatile char*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    anonymous[0] = 'q';
    anonymous[page] = 'r';
    EXPECT_EQ(ForgetFilePages(const_cast<const char*>(anonymous), 2 * page), 0u);
    EXPECT_EQ(anonymous[0], 'q');
    EXPECT_EQ(anonymous[page], 'r');
    munmap(const_cast<char*>(anonymous), 2 * page);
}

// Kept as a number: the frame is gone when it is asked about.
volatile uintptr_t deepest = 0;

// Touches 64 KiB of stack below its caller and leaves them.
__attribute__((noinline)) void GoDeep() {
    volatile char deep[64 * 1024];
    for (size_t i = 0; i < sizeof deep; i += 512) deep[i] = 1;
    deepest = reinterpret_cast<uintptr_t>(&deep[0]);
}

TEST(ResidentMemory, TheStackBelowTheCallerIsUnmappedAndItsOwnFramesKept) {
    volatile int mine = 7;
    GoDeep();
    ASSERT_TRUE(InMemory(reinterpret_cast<const char*>(deepest)));
    EXPECT_GT(ForgetStackBelowCaller(), 0u);
    EXPECT_FALSE(InMemory(reinterpret_cast<const char*>(deepest)));
    EXPECT_EQ(mine, 7);
    GoDeep();   // the stack grows there again
    EXPECT_TRUE(InMemory(reinterpret_cast<const char*>(deepest)));
}

struct Shape {
    virtual ~Shape() = default;
    virtual int Corners() const { return 0; }
};
struct Square : Shape {
    int Corners() const override { return 4; }
};

int written = 1;

TEST(ResidentMemory, TheProgramsDataAndRelocatedPointersOutliveTheGiveBack) {
    written = 42;
    std::vector<std::string> kept(100, std::string(300, 'k'));
    const Shape* shape = new Square;
    GiveBackStartUpMemory();
    EXPECT_EQ(written, 42);
    EXPECT_EQ(shape->Corners(), 4);   // through the vtable, a relocated pointer
    EXPECT_EQ(kept[99], std::string(300, 'k'));
    delete shape;
}

}  // namespace
