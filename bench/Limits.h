// What the memory allows: the least work each kind of method must do, over the same rows.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

// A picture's pixel memory as its rows: bytes of pixels per row (no padding) and row addresses.
struct Rows {
  std::vector<uint8_t*> rows;
  int64_t rowLength = 0;  // bytes of pixels in each row, a multiple of 32 in practice
};

// Streaming read: sums the rows as 64-bit words.
uint64_t LimitRead(const Rows& a);
// In-place read and write: makes byte 0 of every pixel 255 (a store that is never elided).
void LimitInPlace(const Rows& a);
// Reads two pictures side by side: sums both.
uint64_t LimitReadTwo(const Rows& a, const Rows& b);
// memcpy of every row of a into the rows of b.
void LimitCopy(const Rows& a, const Rows& b);
// The same copy with streaming stores; the copy limit is the faster of the two.
void LimitStreamCopy(const Rows& a, const Rows& b);
// Writes a constant over the rows of to with streaming stores: a new picture's fill at its
// cheapest, against which the host's making of one is set.
void LimitStreamWrite(const Rows& to);
// Copies the rows of `from` into those of `to` with non-temporal stores, so that `to` starts
// in memory, out of the caches, as a picture the program has not touched for a while.
void StreamRows(const Rows& from, const Rows& to);
// Copies from into to as the picture was before a call: around the caches for a large
// picture, as one the program has not touched for a while; through them for one that fits.
void Restore(const Rows& from, const Rows& to, bool inCache);
// "avx2" or "neon" when the loops above use it, else "scalar".
const char* LimitIsa();

}  // namespace bench
