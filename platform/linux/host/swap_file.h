// The swap file: with expanded memory turned off (PRINTSTAND_EMS=off) the
// resident program's state goes to "$INKJET$.SWP" in the root of the
// filesystem that holds the start-up directory, written at every sleep and
// read back at every wake-up, deleted at removal.
#pragma once

#include <string>

#include "platform/linux/descriptor.h"

// The file, held open and locked while the program is resident.
class SwapFile {
public:
    // Maps a DOS swap path (drive, colon, backslash, name) to the file in
    // the root of the filesystem holding `startDirectory`, creates it 0600
    // without following a link and keeps it open. Errors: 64 (not drive,
    // colon, backslash), 55 (already open, e.g. held by another resident
    // copy), 5 (unusable).
    void Create(const std::string& dosPath, const std::string& startDirectory);
    bool InUse() const { return fd_.Valid(); }
    // Where the file is on Linux ("" when there is none).
    const std::string& Path() const { return path_; }
    // Writes the state, replacing what was there. Error 5 when it cannot.
    void Write(const std::string& state);
    // Reads the state back; false when it cannot be read back whole.
    bool Read(std::string& state);
    // Closes and deletes the file (nothing when there is none).
    void Remove();

private:
    Descriptor fd_;
    std::string path_;
};
