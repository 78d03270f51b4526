#pragma once
// Buffers that end exactly at, or start right after, an inaccessible page: any access outside
// the floats handed out faults at once.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorn::testing {

class GuardedFloats {
 public:
  enum class Guard { after, before };

  // `floats` readable and writable floats, with a PROT_NONE page right after (or before) them.
  GuardedFloats(std::size_t floats, Guard guard) : floats_(floats) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t data_bytes = (floats * sizeof(float) + page - 1) / page * page;
    mapped_bytes_ = data_bytes + page;
    void* base = mmap(nullptr, mapped_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    mapped_ = static_cast<char*>(base);
    if (guard == Guard::after) {
      mprotect(mapped_ + data_bytes, page, PROT_NONE);
      data_ = reinterpret_cast<float*>(mapped_ + data_bytes) - floats;
    } else {
      mprotect(mapped_, page, PROT_NONE);
      data_ = reinterpret_cast<float*>(mapped_ + page);
    }
  }
  ~GuardedFloats() {
    if (mapped_ != nullptr) munmap(mapped_, mapped_bytes_);
  }
  GuardedFloats(const GuardedFloats&) = delete;
  GuardedFloats& operator=(const GuardedFloats&) = delete;

  float* data() const { return data_; }
  std::size_t size() const { return floats_; }
  bool ok() const { return data_ != nullptr; }

 private:
  std::size_t floats_;
  std::size_t mapped_bytes_ = 0;
  char* mapped_ = nullptr;
  float* data_ = nullptr;
};

}  // namespace vorn::testing
