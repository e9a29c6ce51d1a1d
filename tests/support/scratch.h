// Scratch folders and file copies for tests that run the show on files of their own.
#pragma once

#include <string>

// A new empty folder under the system's temporary directory.
std::string make_scratch_dir();
// Copies a file; fails the calling test on error.
void copy_file(const std::string& from, const std::string& to);
// A new empty folder that is removed when the test program ends with every test passed, and
// kept to look at otherwise.
std::string scratch_dir();
