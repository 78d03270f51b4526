// Target-independent gang helpers, written over the vocabulary of the target header that
// includes this file inside its own namespace. No include guard: one copy per target namespace.

// Walks [0, n): full gangs with every lane active and no mask, then at most one tail gang with
// lane j active when base + j < n. kGangsPerStep full gangs run per loop step (first gang first),
// then single gangs; every lane still sees its indices in increasing order.
template <int kGangsPerStep = 1, class FullGang, class TailGang>
inline void for_each_gang(std::int32_t n, FullGang&& full_gang, TailGang&& tail_gang) {
  const std::int32_t n_full = n / kLanes * kLanes;
  std::int32_t i = 0;
  if constexpr (kGangsPerStep > 1) {
    constexpr std::int32_t kStep = kGangsPerStep * kLanes;
    for (; i <= n_full - kStep; i += kStep) {
      for (int gang = 0; gang < kGangsPerStep; ++gang) full_gang(i + gang * kLanes);
    }
  }
  for (; i < n_full; i += kLanes) full_gang(i);
  if (i < n) tail_gang(i, tail_mask(i, n));
}

// acc + v in active lanes, acc unchanged in the others: what a masked load left there never counts.
inline Floats add_masked(Mask active, Floats acc, Floats v) { return select(active, add(acc, v), acc); }
