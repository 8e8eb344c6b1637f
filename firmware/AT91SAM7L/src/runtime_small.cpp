// The run-time library's integer division and memset, written small: the
// library's own are unrolled for speed (about 800 bytes together), and the
// firmware divides only a few times per key. The names and register
// conventions are those the compiler calls (ARM run-time ABI); only the
// board image links this file.
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
std::uint64_t __aeabi_uidivmod(std::uint32_t n, std::uint32_t d);
std::uint32_t __aeabi_uidiv(std::uint32_t n, std::uint32_t d);
std::uint64_t __aeabi_idivmod(std::int32_t n, std::int32_t d);
std::int32_t __aeabi_idiv(std::int32_t n, std::int32_t d);
}

namespace {

// Shift-and-subtract: as many steps as the quotient has bits. Division by
// zero gives the all-ones quotient and leaves the remainder at n.
std::uint64_t DivideUnsigned(std::uint32_t n, std::uint32_t d) {
  if (d == 0) return ~std::uint32_t{0} | std::uint64_t{n} << 32;
  std::uint32_t bit = 1;
  while (d < n && (d >> 31) == 0) {
    d <<= 1;
    bit <<= 1;
  }
  std::uint32_t q = 0;
  for (; bit != 0; bit >>= 1, d >>= 1) {
    if (n >= d) {
      n -= d;
      q |= bit;
    }
  }
  return q | std::uint64_t{n} << 32;
}

std::uint32_t Magnitude(std::int32_t v) {
  return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
}

// Truncating, as C++ divides: the quotient's sign from both operands, the
// remainder's from the dividend.
std::uint64_t DivideSigned(std::int32_t n, std::int32_t d) {
  const std::uint64_t both = DivideUnsigned(Magnitude(n), Magnitude(d));
  std::uint32_t q = static_cast<std::uint32_t>(both);
  std::uint32_t r = static_cast<std::uint32_t>(both >> 32);
  if ((n < 0) != (d < 0)) q = 0u - q;
  if (n < 0) r = 0u - r;
  return q | std::uint64_t{r} << 32;
}

using AliasedWord = std::uint32_t __attribute__((may_alias));

}  // namespace

// Quotient in r0, remainder in r1: a 64-bit result, low word first.
extern "C" std::uint64_t __aeabi_uidivmod(std::uint32_t n, std::uint32_t d) { return DivideUnsigned(n, d); }
extern "C" std::uint32_t __aeabi_uidiv(std::uint32_t n, std::uint32_t d) {
  return static_cast<std::uint32_t>(DivideUnsigned(n, d));
}
extern "C" std::uint64_t __aeabi_idivmod(std::int32_t n, std::int32_t d) { return DivideSigned(n, d); }
extern "C" std::int32_t __aeabi_idiv(std::int32_t n, std::int32_t d) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(DivideSigned(n, d)));
}

// Whole words where the start is aligned (the zeroed arrays the compiler
// clears this way are), then bytes. Kept from being turned back into a call
// of itself.
extern "C" __attribute__((optimize("no-tree-loop-distribute-patterns"))) void *memset(void *s, int c, std::size_t n) {
  auto *p = static_cast<unsigned char *>(s);
  const auto byte = static_cast<unsigned char>(c);
  if ((reinterpret_cast<std::uintptr_t>(p) & 3) == 0) {
    const std::uint32_t word = byte * 0x01010101u;
    for (; n >= 4; n -= 4, p += 4) *static_cast<AliasedWord *>(static_cast<void *>(p)) = word;
  }
  for (; n != 0; --n) *p++ = byte;
  return s;
}
