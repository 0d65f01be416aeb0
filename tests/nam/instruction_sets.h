#pragma once
// The instruction sets the model kernels run on, for tests that run a case
// on each: the plain path everywhere, AVX2 on every machine this build
// runs on, AVX-512 where the processor has it (skipped elsewhere, so a
// machine without it still covers the rest).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nam/simd.h"

namespace testsupport
{
inline const std::vector<nam::simd::Isa>& all_instruction_sets()
{
    static const std::vector<nam::simd::Isa> list = {nam::simd::Isa::Portable, nam::simd::Isa::Avx2,
                                                     nam::simd::Isa::Avx512};
    return list;
}

inline bool machine_runs(nam::simd::Isa isa)
{
    return isa == nam::simd::Isa::Portable || nam::simd::table(isa) != nullptr;
}

inline std::string isa_label(nam::simd::Isa isa)
{
    switch (isa)
    {
    case nam::simd::Isa::Portable:
        return "portable";
    case nam::simd::Isa::Avx2:
        return "avx2";
    case nam::simd::Isa::Avx512:
        return "avx512";
    }
    return "unknown";
}
} // namespace testsupport

// Skips the current test on a machine that lacks `isa`; otherwise limits
// the models built in the rest of the scope to it.
#define KORVANE_USE_ISA(isa)                                                                                          \
    if (!testsupport::machine_runs(isa))                                                                              \
        GTEST_SKIP() << testsupport::isa_label(isa) << " is not available on this machine";                          \
    const nam::simd::ScopedLimit korvane_isa_limit_(isa)
