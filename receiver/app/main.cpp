// The windowed receiver. For now it only tells its version.
#include <cstdio>

#include "core/version.hpp"

int main() {
    std::printf("quorvel-app %s\n", quorvel::version);
    return 0;
}
