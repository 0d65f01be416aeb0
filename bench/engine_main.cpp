// Entry point of the engine benchmarks (engine_*.cpp), which link the
// plug-in's shared code and so cannot use benchmark_main's. The processor
// writes settings and libraries below HOME, so HOME points at a temporary
// folder for the run, as in the tests.
#include <cstdlib>
#include <filesystem>
#include <unistd.h>

#include <benchmark/benchmark.h>

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/korvane-bench-home-XXXXXX";
    const char* home = ::mkdtemp(pattern);
    if (home == nullptr)
        return 2;
    ::setenv("HOME", home, 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_DOCUMENTS_DIR");

    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    return 0;
}
