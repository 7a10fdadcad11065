#pragma once
// The engine's exactness contract.
//
// For the same matrix, right-hand side and thread count, the engine returns the same bits as the reference results
// in tests/reference/results.tsv: the same level sizes, iteration counts, error estimates and solutions, on every
// platform. Nothing but the reference tests would notice a break, since a change of rounding moves the last bits of
// every result without making any of them wrong; so none of the following may change, even where a change looks like
// a harmless tidy-up or a free speed-up:
//
// 1. Operation order. Every sum runs in the order written: a row's entries in storage order from zero, the
//    contributions to a row of a product in order of first appearance, a triangular solve's terms one by one. No
//    reassociation, no reduction that regroups terms (a vectorised or tree sum), no loop that changes the order.
// 2. Rounding points. Each expression is rounded where it is written, and its grouping is part of the result:
//    (r + c v) + b p is not r + (c v + b p); (1 / d) * n is not n / d; x + 0.0 turns -0.0 into +0.0; a sum that
//    starts as 0 + prod is not prod; eps^2 is rounded to float before it is widened.
// 3. Reduction blocks. Inner products are compensated (Kahan) sums over the contiguous blocks of OpenMP's static
//    schedule, one per thread, added plainly in thread order: they depend on the thread count and on nothing else.
//    Everything else, the whole set-up included, is the same for any thread count; parallel loops only ever split
//    independent rows.
// 4. Contraction off. a * b + c is a multiplication and an addition, each rounded. Fused multiply-adds round once
//    and change the bits, and GCC forms them by default in its GNU modes wherever the target has them (aarch64,
//    x86-64 with -mfma): the package's configure script and the CMake builds pass -ffp-contract=off, and no build
//    may use -ffast-math or anything that implies it.
//
// Code that keeps one of these rules for a reason that is not obvious says so with a comment that starts
// "Exact (exactness.h):".
