// Entry point of the engine benchmarks (engine_*.cpp), which link the
// plug-in's shared code and so cannot use benchmark_main's. The processor
// writes settings and libraries below HOME, so HOME points at a temporary
// folder for the run, as in the tests.
#include "bench_run.h"

#include "tests/support/temp_home.h"

int main(int argc, char** argv)
{
    testsupport::TempHome home("korvane-bench-home");
    if (!home.valid())
        return 2;

    return runBenchmarks(argc, argv);
}
