// The float at a byte offset from a base, for the lane-by-lane gathers and scatters of every
// target. No include guard: included inside each target's namespace, compiled with its flags.

inline const float* at_byte_offset(const float* base, std::int32_t offset) {
  return reinterpret_cast<const float*>(reinterpret_cast<const char*>(base) + offset);
}
inline float* at_byte_offset(float* base, std::int32_t offset) {
  return reinterpret_cast<float*>(reinterpret_cast<char*>(base) + offset);
}
