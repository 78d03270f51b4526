#include "bench/loops/calibration_loops.h"

#include <cstdint>

namespace vorn::bench {
namespace loops {

namespace {

enum class Adds { scalar, vector, wide, zmm };

// `adds` dependent adds of one kind per iteration; the assembler picks the instruction, so that
// every chain is one text.
template <Adds kind, int adds>
void add_chain(long n) {
  __asm__ volatile(
      ".if %c1 >= 2\n\t"
      "vxorps %%ymm0, %%ymm0, %%ymm0\n\t"
      "vxorps %%ymm1, %%ymm1, %%ymm1\n\t"
      ".else\n\t"
      "xorps %%xmm0, %%xmm0\n\t"
      "xorps %%xmm1, %%xmm1\n\t"
      ".endif\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      ".rept %c2\n\t"
      ".if %c1 == 3\n\t"
      "vaddps %%zmm1, %%zmm0, %%zmm0\n\t"
      ".elseif %c1 == 2\n\t"
      "vaddps %%ymm1, %%ymm0, %%ymm0\n\t"
      ".elseif %c1 == 1\n\t"
      "addps %%xmm1, %%xmm0\n\t"
      ".else\n\t"
      "addss %%xmm1, %%xmm0\n\t"
      ".endif\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      ".if %c1 >= 2\n\t"
      "vzeroupper\n\t"
      ".endif\n\t"
      : "+r"(n)
      : "i"(static_cast<int>(kind)), "i"(adds)
      : "xmm0", "xmm1", "cc");
}

}  // namespace

void scalar_add_chain(long n, char*) { add_chain<Adds::scalar, 8>(n); }
void vector_add_chain(long n, char*) { add_chain<Adds::vector, 8>(n); }
void wide_add_chain(long n, char*) { add_chain<Adds::wide, 8>(n); }
void zmm_add_chain(long n, char*) { add_chain<Adds::zmm, 8>(n); }
void clock_chain(long n, char*) { add_chain<Adds::vector, static_cast<int>(kClockAddsPerIteration)>(n); }

void integer_add_chain(long n, char*) {
  long x = 0;
  const long one = 1;
  __asm__ volatile(
      ".p2align 6\n\t"
      "1:\n\t"
      ".rept 64\n\t"
      "add %2, %1\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n), "+r"(x)
      : "r"(one)
      : "cc");
}

// vgatherdps clears its mask and merges into its destination: both are reset every time, so
// that no gather waits on another.
void gathers(long n, char* scratch) {
  static constexpr std::int32_t kLaneByteOffsets[8] = {0, 4, 8, 12, 16, 20, 24, 28};
  __asm__ volatile(
      ".macro fresh_gather dest, mask\n\t"
      "vmovdqa %%ymm14, %%ymm\\mask\n\t"
      "vxorps %%ymm\\dest, %%ymm\\dest, %%ymm\\dest\n\t"
      "vgatherdps %%ymm\\mask, \\dest*32(%1, %%ymm15, 1), %%ymm\\dest\n\t"
      ".endm\n\t"
      "vmovdqu (%2), %%ymm15\n\t"
      "vpcmpeqd %%ymm14, %%ymm14, %%ymm14\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      "fresh_gather 0, 4\n\t"
      "fresh_gather 1, 5\n\t"
      "fresh_gather 2, 6\n\t"
      "fresh_gather 3, 7\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      "vzeroupper\n\t"
      ".purgem fresh_gather\n\t"
      : "+r"(n)
      : "r"(scratch), "r"(kLaneByteOffsets)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm14", "xmm15", "cc", "memory");
}

namespace {

// 16 consecutive floats' byte offsets: one 64-byte line a gather or scatter.
constexpr std::int32_t kLineLaneByteOffsets[16] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60};

}  // namespace

// The loops that write k registers leave them out of their clobbers: a compiler for generic
// x86-64 cannot name them and never allocates them, and no caller expects them kept across a call.

// Each destination and mask reset every time, as in the 8-lane loop.
void zmm_gathers(long n, char* scratch) {
  __asm__ volatile(
      ".macro fresh_zmm_gather dest, mask\n\t"
      "kxnorw %%k0, %%k0, %%k\\mask\n\t"
      "vxorps %%xmm\\dest, %%xmm\\dest, %%xmm\\dest\n\t"
      "vgatherdps \\dest*64(%1, %%zmm15, 1), %%zmm\\dest%{%%k\\mask%}\n\t"
      ".endm\n\t"
      "vmovdqu32 (%2), %%zmm15\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      "fresh_zmm_gather 0, 1\n\t"
      "fresh_zmm_gather 1, 2\n\t"
      "fresh_zmm_gather 2, 3\n\t"
      "fresh_zmm_gather 3, 4\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      "vzeroupper\n\t"
      ".purgem fresh_zmm_gather\n\t"
      : "+r"(n)
      : "r"(scratch), "r"(kLineLaneByteOffsets)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm15", "cc", "memory");
}

// Each scatter to a line of its own; a scatter clears its mask, which is set again every time.
void scatters(long n, char* scratch) {
  __asm__ volatile(
      ".macro full_scatter line, mask\n\t"
      "kxnorw %%k0, %%k0, %%k\\mask\n\t"
      "vscatterdps %%zmm0, \\line*64(%1, %%zmm15, 1)%{%%k\\mask%}\n\t"
      ".endm\n\t"
      "vmovdqu32 (%2), %%zmm15\n\t"
      "vxorps %%xmm0, %%xmm0, %%xmm0\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      "full_scatter 0, 1\n\t"
      "full_scatter 1, 2\n\t"
      "full_scatter 2, 3\n\t"
      "full_scatter 3, 4\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      "vzeroupper\n\t"
      ".purgem full_scatter\n\t"
      : "+r"(n)
      : "r"(scratch), "r"(kLineLaneByteOffsets)
      : "xmm0", "xmm15", "cc", "memory");
}

// The mask leaves the last lane out, as a tail gang's store does.
void masked_stores(long n, char* scratch) {
  __asm__ volatile(
      "mov $0x7fff, %%eax\n\t"
      "kmovw %%eax, %%k1\n\t"
      "vxorps %%xmm0, %%xmm0, %%xmm0\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      ".irp i, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      "vmovups %%zmm0, \\i*64(%1)%{%%k1%}\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      "vzeroupper\n\t"
      : "+r"(n)
      : "r"(scratch)
      : "eax", "xmm0", "cc", "memory");
}

namespace {

enum class Tables { one, two };

// More chains than the latency needs to keep the unit busy. The assembler picks the instruction
// (one table or two), so that both loops are one text.
template <Tables tables>
void permute_chains(long n) {
  __asm__ volatile(
      "vxorps %%xmm12, %%xmm12, %%xmm12\n\t"
      "vxorps %%xmm13, %%xmm13, %%xmm13\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      ".irp r, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      ".if %c1\n\t"
      "vpermt2ps %%zmm12, %%zmm13, %%zmm\\r\n\t"
      ".else\n\t"
      "vpermps %%zmm\\r, %%zmm13, %%zmm\\r\n\t"
      ".endif\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      "vzeroupper\n\t"
      : "+r"(n)
      : "i"(tables == Tables::two ? 1 : 0)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
        "xmm13", "cc");
}

}  // namespace

void one_table_permutes(long n, char*) { permute_chains<Tables::one>(n); }
void two_table_permutes(long n, char*) { permute_chains<Tables::two>(n); }

void scalar_loads(long n, char* scratch) {
  __asm__ volatile(
      ".p2align 6\n\t"
      "1:\n\t"
      ".irp r, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      "movss \\r*4(%1), %%xmm\\r\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n)
      : "r"(scratch)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "cc",
        "memory");
}

void scalar_stores(long n, char* scratch) {
  __asm__ volatile(
      "xorps %%xmm0, %%xmm0\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      ".irp i, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      "movss %%xmm0, \\i*4(%1)\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n)
      : "r"(scratch)
      : "xmm0", "cc", "memory");
}

namespace {

enum class Rearrangement { shuffle, blend };

// Enough chains of one-cycle instructions that the unit, not the latency, sets the pace. The
// assembler picks the instruction, so that both loops are one text.
template <Rearrangement kind>
void rearrangement_chains(long n) {
  __asm__ volatile(
      "xorps %%xmm12, %%xmm12\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      ".irp r, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      ".if %c1\n\t"
      "blendps $8, %%xmm12, %%xmm\\r\n\t"
      ".else\n\t"
      "shufps $0x4e, %%xmm12, %%xmm\\r\n\t"
      ".endif\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n)
      : "i"(kind == Rearrangement::blend ? 1 : 0)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
        "cc");
}

}  // namespace

void shuffles(long n, char*) { rearrangement_chains<Rearrangement::shuffle>(n); }
void blends(long n, char*) { rearrangement_chains<Rearrangement::blend>(n); }

// Joins and high-half extractions alternate: both take the same 128-bit lane path.
void lane_moves(long n, char*) {
  __asm__ volatile(
      ".macro join_then_extract joined, extracted\n\t"
      "vinsertf128 $1, %%xmm12, %%ymm12, %%ymm\\joined\n\t"
      "vextractf128 $1, %%ymm12, %%xmm\\extracted\n\t"
      ".endm\n\t"
      "vxorps %%ymm12, %%ymm12, %%ymm12\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      "join_then_extract 0, 1\n\t"
      "join_then_extract 2, 3\n\t"
      "join_then_extract 4, 5\n\t"
      "join_then_extract 6, 7\n\t"
      "join_then_extract 8, 9\n\t"
      "join_then_extract 10, 11\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      "vzeroupper\n\t"
      ".purgem join_then_extract\n\t"
      : "+r"(n)
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
        "cc");
}

namespace {

enum class Division { xmm, ymm, zmm, chain };

// Divisions by 1.0, so that no value ever leaves the normal floats: twelve independent chains
// (the divider, not the latency, sets their pace) of one width, or eight dependent divps. The
// assembler picks the instruction, so that every loop is one text.
template <Division kind>
void division_loop(long n) {
  __asm__ volatile(
      "pcmpeqd %%xmm12, %%xmm12\n\t"
      "pslld $25, %%xmm12\n\t"
      "psrld $2, %%xmm12\n\t"  // 1.0 in every lane
      ".if %c1 == 1 || %c1 == 2\n\t"
      "vinsertf128 $1, %%xmm12, %%ymm12, %%ymm12\n\t"
      ".endif\n\t"
      ".if %c1 == 2\n\t"
      "vinsertf32x8 $1, %%ymm12, %%zmm12, %%zmm12\n\t"
      ".endif\n\t"
      ".irp r, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      ".if %c1 == 2\n\t"
      "vmovaps %%zmm12, %%zmm\\r\n\t"
      ".elseif %c1 == 1\n\t"
      "vmovaps %%ymm12, %%ymm\\r\n\t"
      ".else\n\t"
      "movaps %%xmm12, %%xmm\\r\n\t"
      ".endif\n\t"
      ".endr\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      ".if %c1 == 3\n\t"
      ".rept 8\n\t"
      "divps %%xmm12, %%xmm0\n\t"
      ".endr\n\t"
      ".else\n\t"
      ".irp r, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      ".if %c1 == 2\n\t"
      "vdivps %%zmm12, %%zmm\\r, %%zmm\\r\n\t"
      ".elseif %c1 == 1\n\t"
      "vdivps %%ymm12, %%ymm\\r, %%ymm\\r\n\t"
      ".else\n\t"
      "divps %%xmm12, %%xmm\\r\n\t"
      ".endif\n\t"
      ".endr\n\t"
      ".endif\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      ".if %c1 == 1 || %c1 == 2\n\t"
      "vzeroupper\n\t"
      ".endif\n\t"
      : "+r"(n)
      : "i"(static_cast<int>(kind))
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
        "cc");
}

}  // namespace

void divisions(long n, char*) { division_loop<Division::xmm>(n); }
void wide_divisions(long n, char*) { division_loop<Division::ymm>(n); }
void zmm_divisions(long n, char*) { division_loop<Division::zmm>(n); }
void division_chain(long n, char*) { division_loop<Division::chain>(n); }

// Twelve chains of four kinds of floating-point operation, three each, so that every pipe that
// takes one of them is busy: the rate of the pipes at any mix.
void fp_mix(long n, char*) {
  __asm__ volatile(
      "xorps %%xmm12, %%xmm12\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      ".irp r, 0,4,8\n\t"
      "shufps $0x4e, %%xmm12, %%xmm\\r\n\t"
      ".endr\n\t"
      ".irp r, 1,5,9\n\t"
      "addps %%xmm12, %%xmm\\r\n\t"
      ".endr\n\t"
      ".irp r, 2,6,10\n\t"
      "andps %%xmm12, %%xmm\\r\n\t"
      ".endr\n\t"
      ".irp r, 3,7,11\n\t"
      "orps %%xmm12, %%xmm\\r\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n)
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12",
        "cc");
}

// A lane stored, then a 16-byte load that overlaps it and cannot take its value from the store:
// it waits for the store to reach the cache, and the next store waits for its value.
void reload_stalls(long n, char* scratch) {
  __asm__ volatile(
      "movups (%1), %%xmm0\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      "movss %%xmm0, 4(%1)\n\t"
      "movups (%1), %%xmm0\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n)
      : "r"(scratch)
      : "xmm0", "cc", "memory");
}

// Latency chains of one operation each: every operation waits for the one before.
void multiply_chain(long n, char*) {
  __asm__ volatile(
      "xorps %%xmm0, %%xmm0\n\t"
      "xorps %%xmm1, %%xmm1\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      ".rept 8\n\t"
      "mulps %%xmm1, %%xmm0\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n)
      :
      : "xmm0", "xmm1", "cc");
}

void shuffle_chain(long n, char*) {
  __asm__ volatile(
      "xorps %%xmm0, %%xmm0\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      ".rept 8\n\t"
      "shufps $0x4e, %%xmm0, %%xmm0\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n)
      :
      : "xmm0", "cc");
}

void blend_chain(long n, char*) {
  __asm__ volatile(
      "xorps %%xmm0, %%xmm0\n\t"
      "xorps %%xmm1, %%xmm1\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      ".rept 8\n\t"
      "blendps $0x5, %%xmm1, %%xmm0\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n)
      :
      : "xmm0", "xmm1", "cc");
}

void lane_move_chain(long n, char*) {
  __asm__ volatile(
      "vxorps %%ymm0, %%ymm0, %%ymm0\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      ".rept 8\n\t"
      "vinsertf128 $1, %%xmm0, %%ymm0, %%ymm0\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      "vzeroupper\n\t"
      : "+r"(n)
      :
      : "xmm0", "cc");
}

void insert_chain(long n, char*) {
  __asm__ volatile(
      "xorps %%xmm0, %%xmm0\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      ".rept 8\n\t"
      "insertps $0x10, %%xmm0, %%xmm0\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n)
      :
      : "xmm0", "cc");
}

// A pointer that points at itself, loaded again and again: each load's address is the one before's value.
void load_chain(long n, char* scratch) {
  char* pointer = scratch;
  __asm__ volatile(
      "mov %1, (%1)\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      ".rept 8\n\t"
      "mov (%1), %1\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n), "+r"(pointer)
      :
      : "cc", "memory");
}

// A lane stored and loaded again, the same four bytes: the load takes them from the store.
void forward_chain(long n, char* scratch) {
  __asm__ volatile(
      "xorps %%xmm0, %%xmm0\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      "movss %%xmm0, 8(%1)\n\t"
      "movss 8(%1), %%xmm0\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n)
      : "r"(scratch)
      : "xmm0", "cc", "memory");
}

// As the forwarding chain, the lane stored by extractps, as the rescale kernels store theirs.
void extract_chain(long n, char* scratch) {
  __asm__ volatile(
      "xorps %%xmm0, %%xmm0\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      "extractps $0x1, %%xmm0, 8(%1)\n\t"
      "movss 8(%1), %%xmm0\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n)
      : "r"(scratch)
      : "xmm0", "cc", "memory");
}

// The fewest cycles a loop's pass can take. A core shared with a busy sibling thread halves
// this rate first.
void loop_passes(long n, char*) { __asm__ volatile(".p2align 6\n\t" "1:\n\t" "dec %0\n\t" "jnz 1b\n\t" : "+r"(n) : : "cc"); }

// The renamer takes register copies without an execution unit: the rate at which the core takes
// in instructions. A loop this long takes one branch a pass, which the loop-pass term counts and
// which costs it little.
void register_copies(long n, char*) {
  __asm__ volatile(
      ".p2align 6\n\t"
      "1:\n\t"
      ".rept 2\n\t"
      ".irp r, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      "movaps %%xmm12, %%xmm\\r\n\t"
      "movaps %%xmm13, %%xmm\\r\n\t"
      ".endr\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n)
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "cc");
}

// The same rate, in instructions that take no register.
void nops(long n, char*) {
  __asm__ volatile(
      ".p2align 6\n\t"
      "1:\n\t"
      ".rept 96\n\t"
      "nop\n\t"
      ".endr\n\t"
      "dec %0\n\t"
      "jnz 1b\n\t"
      : "+r"(n)
      :
      : "cc");
}

}  // namespace loops

namespace streams {

namespace {

// Twelve accumulators, each adding one 16-byte or 32-byte load a pass; the assembler picks the
// width, so that both streams are one text.
template <bool wide>
void read_twelve(char* begin, char* end) {
  __asm__ volatile(
      ".p2align 6\n\t"
      "1:\n\t"
      ".irp r, 0,1,2,3,4,5,6,7,8,9,10,11\n\t"
      ".if %c2\n\t"
      "vaddps \\r*32(%0), %%ymm\\r, %%ymm\\r\n\t"
      ".else\n\t"
      "addps \\r*16(%0), %%xmm\\r\n\t"
      ".endif\n\t"
      ".endr\n\t"
      "add %3, %0\n\t"
      "cmp %1, %0\n\t"
      "jb 1b\n\t"
      ".if %c2\n\t"
      "vzeroupper\n\t"
      ".endif\n\t"
      : "+r"(begin)
      : "r"(end), "i"(wide ? 1 : 0), "i"(wide ? 384 : 192)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "cc",
        "memory");
}

}  // namespace

void read_narrow(char* begin, char* end) { read_twelve<false>(begin, end); }
void read_wide(char* begin, char* end) { read_twelve<true>(begin, end); }

// Six accumulators of 64-byte loads, 384 bytes a pass: the zmm add's latency over six
// independent adds stays below two loads a cycle.
void read_line(char* begin, char* end) {
  __asm__ volatile(
      ".p2align 6\n\t"
      "1:\n\t"
      ".irp r, 0,1,2,3,4,5\n\t"
      "vaddps \\r*64(%0), %%zmm\\r, %%zmm\\r\n\t"
      ".endr\n\t"
      "add $384, %0\n\t"
      "cmp %1, %0\n\t"
      "jb 1b\n\t"
      "vzeroupper\n\t"
      : "+r"(begin)
      : "r"(end)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "cc", "memory");
}

template <Width width, int chains>
void read_chains(char* begin, char* end) {
  static_assert(chains == 1 || chains == 3, "the kernels keep one or three accumulators");
  constexpr int kBytes = width == Width::narrow ? 16 : width == Width::line ? 64 : 32;
  __asm__ volatile(
      ".p2align 6\n\t"
      "1:\n\t"
      ".irp r, 0,1,2\n\t"
      ".if \\r < %c3\n\t"
      ".if %c2 == 3\n\t"
      "vaddps \\r*64(%0), %%zmm\\r, %%zmm\\r\n\t"
      ".elseif %c2 == 2\n\t"
      "vaddps \\r*32(%0), %%ymm\\r, %%ymm\\r\n\t"
      ".elseif %c2 == 1\n\t"
      "vmovups \\r*32(%0), %%xmm4\n\t"
      "vinsertf128 $1, \\r*32+16(%0), %%ymm4, %%ymm4\n\t"
      "vaddps %%ymm4, %%ymm\\r, %%ymm\\r\n\t"
      ".else\n\t"
      "addps \\r*16(%0), %%xmm\\r\n\t"
      ".endif\n\t"
      ".endif\n\t"
      ".endr\n\t"
      "add %4, %0\n\t"
      "cmp %1, %0\n\t"
      "jb 1b\n\t"
      ".if %c2 >= 1\n\t"
      "vzeroupper\n\t"
      ".endif\n\t"
      : "+r"(begin)
      : "r"(end), "i"(static_cast<int>(width)), "i"(chains), "i"(chains * kBytes)
      : "xmm0", "xmm1", "xmm2", "xmm4", "cc", "memory");
}

template void read_chains<Width::narrow, 1>(char*, char*);
template void read_chains<Width::narrow, 3>(char*, char*);
template void read_chains<Width::split, 1>(char*, char*);
template void read_chains<Width::split, 3>(char*, char*);
template void read_chains<Width::wide, 1>(char*, char*);
template void read_chains<Width::wide, 3>(char*, char*);
template void read_chains<Width::line, 1>(char*, char*);
template void read_chains<Width::line, 3>(char*, char*);

// AVX's own form of a 16-byte-half read: a 16-byte load and a vinsertf128 from memory per
// 32 bytes, six accumulators of 256 bits.
void read_split(char* begin, char* end) {
  // The macro is removed again at the end, so that a second copy of this statement assembles.
  __asm__ volatile(
      ".macro add_split_read acc, tmp\n\t"
      "vmovups \\acc*32(%0), %%xmm\\tmp\n\t"
      "vinsertf128 $1, \\acc*32+16(%0), %%ymm\\tmp, %%ymm\\tmp\n\t"
      "vaddps %%ymm\\tmp, %%ymm\\acc, %%ymm\\acc\n\t"
      ".endm\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      "add_split_read 0, 6\n\t"
      "add_split_read 1, 7\n\t"
      "add_split_read 2, 8\n\t"
      "add_split_read 3, 9\n\t"
      "add_split_read 4, 10\n\t"
      "add_split_read 5, 11\n\t"
      "add $192, %0\n\t"
      "cmp %1, %0\n\t"
      "jb 1b\n\t"
      "vzeroupper\n\t"
      ".purgem add_split_read\n\t"
      : "+r"(begin)
      : "r"(end)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "cc",
        "memory");
}

template <Width width, int stores>
void write(char* begin, char* end) {
  static_assert(width != Width::split || stores % 2 == 0, "the split form stores whole 32-byte pairs");
  constexpr int kBytes = width == Width::narrow ? 16 : width == Width::line ? 64 : 32;
  constexpr int kPassBytes = width == Width::split ? stores * 16 : stores * kBytes;
  __asm__ volatile(
      ".if %c2 >= 2\n\t"
      "vxorps %%ymm0, %%ymm0, %%ymm0\n\t"
      ".elseif %c2 == 1\n\t"
      "vxorps %%xmm0, %%xmm0, %%xmm0\n\t"
      ".else\n\t"
      "xorps %%xmm0, %%xmm0\n\t"
      ".endif\n\t"
      // The loop two lines past the entry's, reached through a line of padding as a kernel's
      // loop is after its setup: on the Zen 5 one in the line right after the entry's ran slower.
      ".p2align 6\n\t"
      ".nops 64\n\t"
      "1:\n\t"
      ".set vorn_store_offset, 0\n\t"
      ".rept %c3\n\t"
      ".if %c2 == 3\n\t"
      "vmovups %%zmm0, vorn_store_offset(%0)\n\t"
      ".elseif %c2 == 2\n\t"
      "vmovups %%ymm0, vorn_store_offset(%0)\n\t"
      ".elseif %c2 == 1\n\t"
      "vmovups %%xmm0, vorn_store_offset+16(%0)\n\t"
      "vmovups %%xmm0, vorn_store_offset(%0)\n\t"
      ".else\n\t"
      "movups %%xmm0, vorn_store_offset(%0)\n\t"
      ".endif\n\t"
      ".set vorn_store_offset, vorn_store_offset + %c5\n\t"
      ".endr\n\t"
      "add %4, %0\n\t"
      "cmp %1, %0\n\t"
      "jb 1b\n\t"
      ".if %c2 >= 2\n\t"
      "vzeroupper\n\t"
      ".endif\n\t"
      : "+r"(begin)
      : "r"(end), "i"(static_cast<int>(width)), "i"(width == Width::split ? stores / 2 : stores), "i"(kPassBytes),
        "i"(kBytes)
      : "xmm0", "cc", "memory");
}

namespace {

// Byte offsets of 16 lanes: consecutive floats, or the same component of consecutive three-float elements.
constexpr std::int32_t kFloatLanes[16] = {0, 4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60};
constexpr std::int32_t kVectorLanes[16] = {0, 12, 24, 36, 48, 60, 72, 84, 96, 108, 120, 132, 144, 156, 168, 180};

}  // namespace

// ymm: four gathers of floats (128 bytes) or the three components of 8 elements (96 bytes) a
// pass; zmm: two gathers of floats (128 bytes) or the three components of 16 elements (192 bytes).
template <Width width, Lanes lanes>
void gathers(char* begin, char* end) {
  static_assert(width == Width::wide || width == Width::line, "hardware gathers are 8 or 16 lanes");
  constexpr bool zmm = width == Width::line;
  constexpr bool floats = lanes == Lanes::floats;
  constexpr int kGathers = floats ? (zmm ? 2 : 4) : 3;
  constexpr int kStride = floats ? (zmm ? 64 : 32) : 4;  // from one gather's base to the next's
  constexpr int kPassBytes = floats ? kGathers * kStride : (zmm ? 192 : 96);
  __asm__ volatile(
      ".macro vorn_fresh_gather dest, offset\n\t"
      ".if %c3\n\t"
      "kxnorw %%k0, %%k0, %%k1\n\t"
      "vxorps %%xmm\\dest, %%xmm\\dest, %%xmm\\dest\n\t"
      "vgatherdps \\offset(%0, %%zmm15, 1), %%zmm\\dest%{%%k1%}\n\t"
      ".else\n\t"
      "vmovdqa %%ymm14, %%ymm5\n\t"
      "vxorps %%ymm\\dest, %%ymm\\dest, %%ymm\\dest\n\t"
      "vgatherdps %%ymm5, \\offset(%0, %%ymm15, 1), %%ymm\\dest\n\t"
      ".endif\n\t"
      ".endm\n\t"
      ".if %c3\n\t"
      "vmovdqu32 (%2), %%zmm15\n\t"
      ".else\n\t"
      "vmovdqu (%2), %%ymm15\n\t"
      "vpcmpeqd %%ymm14, %%ymm14, %%ymm14\n\t"
      ".endif\n\t"
      ".p2align 6\n\t"
      "1:\n\t"
      "vorn_fresh_gather 0, 0\n\t"
      "vorn_fresh_gather 1, %c4\n\t"
      ".if %c5 >= 3\n\t"
      "vorn_fresh_gather 2, 2*%c4\n\t"
      ".endif\n\t"
      ".if %c5 >= 4\n\t"
      "vorn_fresh_gather 3, 3*%c4\n\t"
      ".endif\n\t"
      "add %6, %0\n\t"
      "cmp %1, %0\n\t"
      "jb 1b\n\t"
      "vzeroupper\n\t"
      ".purgem vorn_fresh_gather\n\t"
      : "+r"(begin)
      : "r"(end), "r"(floats ? kFloatLanes : kVectorLanes), "i"(zmm ? 1 : 0), "i"(kStride), "i"(kGathers),
        "i"(kPassBytes)
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm5", "xmm14", "xmm15", "cc", "memory");
}

template void gathers<Width::wide, Lanes::floats>(char*, char*);
template void gathers<Width::wide, Lanes::vectors3>(char*, char*);
template void gathers<Width::line, Lanes::floats>(char*, char*);
template void gathers<Width::line, Lanes::vectors3>(char*, char*);

template void write<Width::narrow, 1>(char*, char*);
template void write<Width::narrow, 2>(char*, char*);
template void write<Width::narrow, 4>(char*, char*);
template void write<Width::narrow, 12>(char*, char*);
template void write<Width::split, 2>(char*, char*);
template void write<Width::split, 12>(char*, char*);
template void write<Width::wide, 1>(char*, char*);
template void write<Width::wide, 2>(char*, char*);
template void write<Width::wide, 12>(char*, char*);
template void write<Width::line, 1>(char*, char*);
template void write<Width::line, 2>(char*, char*);
template void write<Width::line, 6>(char*, char*);

}  // namespace streams
}  // namespace vorn::bench
