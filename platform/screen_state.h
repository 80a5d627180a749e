// The console's state on the cell array, for the platform implementations:
// putting it back to its start (the tests' fake does so between tests).
#pragma once

// Blank screen (spaces in 0x07), cursor at row 1, column 1 and shown, print
// colour 0x07.
void ResetScreenState();
