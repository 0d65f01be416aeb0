#pragma once
// Which vector instruction set the model kernels use.
//
// The library is built for x86-64-v3 (AVX2 and FMA). Kernels for AVX-512
// live in a translation unit of their own, compiled for AVX-512, and are only
// ever called after the processor and the operating system were found to
// support it. A model picks its kernels when it is built and keeps them.

namespace nam
{
namespace kernels
{
struct Table;
}

namespace simd
{
enum class Isa
{
    // No kernel table: Eigen products and plain loops.
    Portable = 0,
    // 256-bit vectors with FMA (x86-64-v3).
    Avx2 = 1,
    // 512-bit vectors, 32 registers, masks (AVX-512 F, BW, DQ and VL).
    Avx512 = 2,
};

const char* name(Isa isa);

// The best instruction set this build has kernels for and this machine
// runs. Found once.
Isa detected();

// What models built from now on use: the detected set, or less while a
// limit is set.
Isa active();

// Caps the instruction set of models built from now on (tests and
// benchmarks run the narrower kernels on a machine that has wider ones).
// A limit above what the machine runs changes nothing. Thread-safe.
void set_limit(Isa limit);
void clear_limit();

// The kernels of `isa`, or null for Portable or a set this build or machine
// lacks.
const kernels::Table* table(Isa isa);
// The kernels of `isa`, or the plain ones where table(isa) is null.
const kernels::Table& table_or_portable(Isa isa);

// Sets a limit for its lifetime and restores the previous one after.
class ScopedLimit
{
public:
    explicit ScopedLimit(Isa limit);
    ~ScopedLimit();
    ScopedLimit(const ScopedLimit&) = delete;
    ScopedLimit& operator=(const ScopedLimit&) = delete;

private:
    int previous_;
};
} // namespace simd
} // namespace nam
