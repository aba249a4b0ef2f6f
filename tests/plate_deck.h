// Decks that several end-to-end tests of the deck translator run.
#pragma once

namespace testdecks {

// A plate of one four-node element in the old block layout.
inline const char* const kPlateDeck =
    "/PREP7\n"
    "ET,1,42\n"
    "NUMOFF,NODE,4\n"
    "NUMOFF,ELEM,1\n"
    "NBLOCK,6\n"
    "(3i8,6e16.9)\n"
    "       1       0       0 0.000000000E+00 0.000000000E+00 0.000000000E+00\n"
    "       2       0       0 2.000000000E+00 0.000000000E+00 0.000000000E+00\n"
    "       3       0       0 2.000000000E+00 1.000000000E+00\n"
    "       4       0       0 0.000000000E+00 1.000000000E+00\n"
    "N,R5.3,LOC,-1,\n"
    "EBLOCK,19\n"
    "(19i7)\n"
    "      1      1      1      0      0      0      0      0      4      0      1      1      2      3      4\n"
    "     -1\n"
    "FINISH\n";

}  // namespace testdecks
