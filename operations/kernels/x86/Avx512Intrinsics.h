// The intrinsics for the _avx512 files. GCC 12 warns of uninitialized values inside its own
// AVX-512 casts and conversions (their undefined upper halves), so not in that header.
#pragma once

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#else
#include <immintrin.h>
#endif
