// Entry point of the engine benchmarks (engine_*.cpp), which link the
// plug-in's shared code and so cannot use benchmark_main's.
#include <benchmark/benchmark.h>

BENCHMARK_MAIN();
