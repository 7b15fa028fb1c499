// The console receiver. For now it only tells its version.
#include <cstdio>

#include "core/version.hpp"

int main() {
    std::printf("quorvel %s\n", quorvel::version);
    return 0;
}
