#pragma once
// Matrix products for the audio thread.
//
// Eigen packs the operands of a matrix-matrix product into two panels, of at
// most depth x rows and depth x columns values, which it places on the stack
// up to EIGEN_STACK_ALLOCATION_LIMIT bytes and on the heap above. Layers
// wider than about 64 channels at long blocks would therefore allocate while
// processing. These helpers cut such a product into tiles small enough that
// both panels stay on the stack; smaller products go to Eigen whole.
// Matrix-vector products (one row or one column) need at most one vector
// of scratch and are never cut.

#include <algorithm>

#include <Eigen/Dense>

namespace nam
{
namespace products
{
// Values one packed panel of a tile may hold: as many as Eigen itself places
// on the stack (128 KiB of floats by default), so a product never uses more
// stack than an uncut product Eigen keeps off the heap.
constexpr Eigen::Index kPanelValues = EIGEN_STACK_ALLOCATION_LIMIT / sizeof(float);
// Depth of a tile. With it, rows and columns are cut in tiles of 256 or more;
// measured against Eigen's own (heap-using) blocking, cut products of 128 to
// 1024 channels run within a few percent either way.
constexpr Eigen::Index kMaxTileDepth = 128;
static_assert(kPanelValues >= kMaxTileDepth, "a tile must hold at least one full-depth row");

namespace detail
{
// Splits `length` into the fewest near-equal tiles of at most `most`.
inline Eigen::Index tile_length(Eigen::Index length, Eigen::Index most)
{
    most = std::max<Eigen::Index>(most, 1);
    const Eigen::Index tiles = (length + most - 1) / most;
    return (length + tiles - 1) / tiles;
}

template <bool Accumulate, typename Dest, typename Lhs, typename Rhs>
void product(Dest& dest, const Lhs& lhs, const Rhs& rhs)
{
    const Eigen::Index m = lhs.rows(), k = lhs.cols(), n = rhs.cols();
    if (m <= 1 || n <= 1 || k == 0 || (m * k <= kPanelValues && k * n <= kPanelValues))
    {
        if (Accumulate)
            dest.noalias() += lhs * rhs;
        else
            dest.noalias() = lhs * rhs;
        return;
    }
    const Eigen::Index kt = tile_length(k, kMaxTileDepth);
    const Eigen::Index mt = tile_length(m, kPanelValues / kt);
    const Eigen::Index nt = tile_length(n, kPanelValues / kt);
    for (Eigen::Index j = 0; j < n; j += nt)
    {
        const Eigen::Index cols = std::min(nt, n - j);
        for (Eigen::Index p = 0; p < k; p += kt)
        {
            const Eigen::Index depth = std::min(kt, k - p);
            const auto source = rhs.block(p, j, depth, cols);
            for (Eigen::Index i = 0; i < m; i += mt)
            {
                const Eigen::Index rows = std::min(mt, m - i);
                auto target = dest.block(i, j, rows, cols);
                if (Accumulate || p > 0)
                    target.noalias() += lhs.block(i, p, rows, depth) * source;
                else
                    target.noalias() = lhs.block(i, p, rows, depth) * source;
            }
        }
    }
}
} // namespace detail

// dest = lhs x rhs. `dest` must not overlap the operands.
template <typename Dest, typename Lhs, typename Rhs>
void assign(Dest&& dest, const Lhs& lhs, const Rhs& rhs)
{
    detail::product<false>(dest, lhs, rhs);
}

// dest += lhs x rhs. `dest` must not overlap the operands.
template <typename Dest, typename Lhs, typename Rhs>
void add(Dest&& dest, const Lhs& lhs, const Rhs& rhs)
{
    detail::product<true>(dest, lhs, rhs);
}
} // namespace products
} // namespace nam
