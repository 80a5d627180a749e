// libcups, loaded when the CUPS target is first used rather than at start-up:
// it and the libraries it brings (TLS, Kerberos, D-Bus, ...) would cost the
// resident program several megabytes that a user who never prints through
// CUPS should not pay. Cups() gives the functions the CUPS target calls.
#pragma once

#include <cups/cups.h>

#include <string>

#define CUPS_LIBRARY_FUNCTIONS(F)                                                                     \
    F(cupsAddOption) F(cupsCancelJob2) F(cupsCreateJob) F(cupsDoRequest) F(cupsEncryption)               \
    F(cupsFinishDocument) F(cupsFreeDests) F(cupsFreeOptions) F(cupsGetNamedDest) F(cupsGetOption)       \
    F(cupsLastError) F(cupsLastErrorString) F(cupsServer) F(cupsSetPasswordCB2) F(cupsStartDocument)     \
    F(cupsUser) F(cupsWriteRequestData) F(httpAssembleURIf) F(httpClose) F(httpConnect2) F(httpSetTimeout) \
    F(ippAddInteger) F(ippAddString) F(ippAddStrings) F(ippDelete) F(ippErrorString) F(ippFindAttribute)  \
    F(ippGetBoolean) F(ippGetCount) F(ippGetInteger) F(ippGetString) F(ippNewRequest) F(ippPort)

struct CupsLibrary {
#define CUPS_LIBRARY_POINTER(name) decltype(&::name) name = nullptr;
    CUPS_LIBRARY_FUNCTIONS(CUPS_LIBRARY_POINTER)
#undef CUPS_LIBRARY_POINTER
};

// Loads the library the first time; false (and why in `reason`) when it or
// one of its functions cannot be had.
bool CupsLoad(std::string& reason);
// The functions, once CupsLoad has said true.
const CupsLibrary& Cups();
