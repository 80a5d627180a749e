// What the program gives back once it is resident: the pages of its own
// code and read-only data that the start-up touched, and the allocator's
// free pages. Code pages stay in the page cache, so what runs later maps
// the pages around it again at the cost of a minor fault; the start-up's
// own code, never run again, stops counting as the program's memory.
#pragma once

#include <cstddef>

// Unmaps the pages of [start, start + length) (whole pages) that hold their
// file's contents unchanged. A page written since it was mapped (a
// debugger's breakpoint, say) or one not in memory is left alone. Returns
// the number of pages unmapped: 0 where the pages cannot be told apart
// (no /proc/self/pagemap).
size_t ForgetFilePages(const void* start, size_t length);

// Unmaps the pages of the main thread's stack below the one its caller
// uses: what lies below the stack pointer is free (a signal may overwrite
// it at any time), and the start-up went deeper than the relay goes. The
// number of pages unmapped; 0 when the stack is not known.
size_t ForgetStackBelowCaller();

// The allocator's free pages back to the system: after each pop-up, whose
// drawing leaves them free.
void GiveBackFreePages();

// Once resident: ForgetFilePages over the program's segments that are never
// written (its code and read-only data), the stack below its caller, then
// the allocator's free pages back to the system.
void GiveBackStartUpMemory();
