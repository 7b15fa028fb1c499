#pragma once
// Whether this process has a library mapped now: a name part found among
// the files of /proc/self/maps. For the tests of libraries loaded on first
// use instead of with the program.

#include <fstream>
#include <string>

namespace quorvel::testing {

inline bool library_mapped(const std::string& name_part) {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(name_part) != std::string::npos) return true;
    return false;
}

}  // namespace quorvel::testing
