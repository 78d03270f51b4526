// The components of 8 interleaved elements on the AVX and AVX2 targets, joined from the 4-lane
// networks' halves. No include guard: included inside each of the two target namespaces.

struct Xyz {
  Floats x, y, z;
};

inline Xyz join(Xyz4 lo, Xyz4 hi) { return {join(lo.x, hi.x), join(lo.y, hi.y), join(lo.z, hi.z)}; }
