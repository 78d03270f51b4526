#include "bench/rows/loop_places.h"

#include <array>
#include <cstdint>

#include "bench/host/calibration_loops.h"
#include "bench/rows/peers.h"
#include "harness/scalar.h"
#include "kernels/kernels.h"

namespace vorn::bench {
namespace {

// kLoopPlaces, made from the libraries that are linked whenever one of them is made.
#include "loop_place_table.h"

std::size_t past_line(const LoopPlace& place) {
  const auto start = reinterpret_cast<std::uintptr_t>(place.function) + static_cast<std::uintptr_t>(place.loop_offset);
  return start % kLoopAlignment;
}

}  // namespace

std::optional<std::size_t> loop_past_line(const void* function) {
  for (const LoopPlace& place : kLoopPlaces) {
    if (place.function == function) return past_line(place);
  }
  return std::nullopt;
}

LoopAlignment check_loop_alignment() {
  LoopAlignment alignment;
  for (const LoopPlace& place : kLoopPlaces) {
    ++alignment.checked;
    if (const std::size_t past = past_line(place); past != 0) {
      alignment.misaligned.push_back(std::string(place.name) + " (" + std::to_string(past) + " bytes past)");
    }
  }
  return alignment;
}

std::string loop_alignment_text(const LoopAlignment& alignment) {
  if (alignment.checked == 0) return "not checked: this build's loops are not the ones vorn ships";
  if (alignment.misaligned.empty()) return "all " + std::to_string(alignment.checked) + " start on a 64-byte line";
  std::string text = std::to_string(alignment.misaligned.size()) + " of " + std::to_string(alignment.checked) +
                     " do not start on a 64-byte line, so their figures depend on where the linker put them:";
  for (const std::string& loop : alignment.misaligned) text += " " + loop;
  return text;
}

}  // namespace vorn::bench
