// The main of every benchmark program that needs nothing before its run.
#include "run_benchmarks.hpp"

int main(int argc, char** argv) { return quorvel::bench::run_benchmarks(argc, argv); }
