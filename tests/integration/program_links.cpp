// The shared libraries the programs load, as the dynamic loader resolves
// them. A linear-algebra library has no use in them, and some start worker
// threads as they load, before main can set up anything (the termination
// signals included).

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// The lines of `ldd program`.
std::vector<std::string> loaded_libraries(const std::string& program) {
    std::vector<std::string> lines;
    const std::string command = "ldd '" + program + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return lines;
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) lines.emplace_back(buffer);
    return lines;
}

TEST(ProgramLinks, NoProgramLoadsALinearAlgebraLibrary) {
    for (const char* program : {"receiver/quorvel", "receiver/quorvel-app", "tools/test-phone/quorvel-test-phone"}) {
        SCOPED_TRACE(program);
        const auto lines = loaded_libraries(std::string(QUORVEL_BINARY_DIR) + "/" + program);
        ASSERT_FALSE(lines.empty());
        for (std::string line : lines) {
            EXPECT_EQ(line.find("not found"), std::string::npos) << line;
            std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
            EXPECT_EQ(line.find("blas"), std::string::npos) << line;
            EXPECT_EQ(line.find("lapack"), std::string::npos) << line;
        }
    }
}

}  // namespace
