// What a run of SGR sequences does to the pen, kept short: each attribute
// the sequences set (or reset) is kept once, with its last value, so that
// one short SGR sequence does what all of them did. From a parameter it
// does not fold (one libvterm does not know, or a sub-parameter) on, to the
// next reset, the sequences are kept as they came.
#pragma once

#include <string>
#include <string_view>

// `sequences` is whole SGR sequences (ESC [ ... m), one after another.
std::string FoldedPen(std::string_view sequences);
