// Exits 0 when an AVX2 gather indexed by ymm4 reads what it should. qemu 7.2 decodes a VSIB
// index register numbered 4 as "no index", as that value means in a plain SIB byte, so every
// lane of such a gather reads the base address; which register the compiler picks is luck.
int main() {
  alignas(32) const float table[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  alignas(32) const int indices[8] = {7, 6, 5, 4, 3, 2, 1, 0};
  alignas(32) float gathered[8] = {};
  __asm__ volatile(
      "vmovdqu (%[indices]), %%ymm4\n\t"
      "vpcmpeqd %%ymm5, %%ymm5, %%ymm5\n\t"
      "vxorps %%ymm6, %%ymm6, %%ymm6\n\t"
      "vgatherdps %%ymm5, (%[table], %%ymm4, 4), %%ymm6\n\t"
      "vmovups %%ymm6, (%[gathered])\n\t"
      "vzeroupper"
      :
      : [indices] "r"(indices), [table] "r"(table), [gathered] "r"(gathered)
      : "xmm4", "xmm5", "xmm6", "memory");
  for (int j = 0; j < 8; ++j) {
    if (gathered[j] != table[indices[j]]) return 1;
  }
  return 0;
}
