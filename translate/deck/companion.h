// Companion files of a deck: a second command file, element and node files,
// a load-step file or series, and a material file, found under fixed names
// (in the working directory) or under the job name (the deck's path without
// its extension), and read after the deck.
#pragma once

#include <cstdio>
#include <string>

#include "translate/deck/deck_state.h"

namespace deck {

// Clears the companion flags and looks for the files; a second command file
// that is found ends the search. A name that leads to the deck's own file
// (when given) is passed over, and a symbolic link that leads to no file is
// told (DeckServices::note) and passed over.
void aux_find_files(DeckContext& d, const std::string& job_name, std::FILE* deck = nullptr);
// Reads or runs the files found: second command file, material file, node
// file, element file, then the load-step file or series. Lines that cannot be
// read are passed over and reported. A file that was found but cannot be
// opened or read to its end, or that is not a regular file, is reported (a
// stop box that names it and why), and the reading stops there: false.
bool aux_read_files(DeckContext& d);

// One job-name file name: the job name and the non-blank characters of ext.
std::string aux_file_name(const std::string& job_name, const std::string& ext);

// One line of a node file (columns 1-5 node, 6-21, 22-37, 38-53 X, Y, Z) or
// of an element file (13 integers of 6 columns). False when a field is not a
// number; nothing is stored then.
bool aux_node_line(DeckContext& d, const std::string& line);
bool aux_element_line(DeckContext& d, const std::string& line);

}  // namespace deck
