/*
 * Works out, from addresses in the running process, how far past a 64-byte line each loop of
 * kLoopPlaces starts. One lookup answers for a single function. The full check walks the same
 * table and sorts the loops that miss a line by whether they are nested, and its result is what
 * the text function turns into one sentence.
 */
#include "bench/rows/loop_places.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "bench/loops/calibration_loops.h"
#include "bench/rows/peers.h"
#if VORN_HAVE_HIGHWAY
#include "bench/rows/peers_hwy.h"
#endif
#include "harness/scalar.h"
#include "kernels/kernels.h"

namespace vorn::bench {
namespace {

#if VORN_HAVE_HIGHWAY
// A Highway peer's function, by Highway's name of its target and its kernel. Unused where the table
// places no Highway loop: a sanitizer build counts no loops.
[[maybe_unused]] const void* highway_peer(std::string_view target, std::string_view kernel) noexcept {
  for (const peers::highway::CompiledTarget& compiled : peers::highway::compiled_targets()) {
    if (compiled.name != target) continue;
    for (const peers::highway::PeerKernel& peer : peers::highway::kKernels) {
      if (kernel_name(peer.kernel) == kernel) return reinterpret_cast<const void*>(compiled.kernels->*peer.peer);
    }
  }
  // Reached when no compiled target has that name, or when none of its peers stands beside that
  // kernel.
  return nullptr;
}
#endif

// kLoopPlaces, made from the libraries that are linked whenever one of them is made.
#include "loop_place_table.h"

std::size_t past_line(const LoopPlace& place) {
  // Added as integers, since the remainder needs a number: a function at 0x1010 whose loop is 0x40
  // bytes in gives 0x1050, 16 past the line at 0x1040.
  const auto start = reinterpret_cast<std::uintptr_t>(place.function) + static_cast<std::uintptr_t>(place.loop_offset);
  return start % kLoopAlignment;
}

}  // namespace

std::optional<std::size_t> loop_past_line(const void* function) {
  for (const LoopPlace& place : kLoopPlaces) {
    if (place.function == function) return past_line(place);
  }
  // Distinct from 0, which means the loop was placed and starts on a line.
  return std::nullopt;
}

LoopAlignment check_loop_alignment() {
  LoopAlignment alignment;
  for (const LoopPlace& place : kLoopPlaces) {
    ++alignment.checked;
    if (const std::size_t past = past_line(place); past != 0) {
      (place.nested ? alignment.nested : alignment.misaligned)
          .push_back(std::string(place.name) + " (" + std::to_string(past) + " bytes past)");
    }
  }
  return alignment;
}

std::string loop_alignment_text(const LoopAlignment& alignment) {
  // Tested first, because two empty lists would otherwise read as "all 0 start on a 64-byte line".
  if (alignment.checked == 0) return "not checked: this build's loops are not the ones vorn ships";
  // With 105 checked, 2 in nested and none misaligned, the text opens with "all 103 outside
  // another loop".
  const std::size_t outside = alignment.checked - alignment.nested.size();
  std::string text =
      alignment.misaligned.empty()
          ? "all " + std::to_string(outside) + (alignment.nested.empty() ? "" : " outside another loop") +
                " start on a 64-byte line"
          : std::to_string(alignment.misaligned.size()) + " of " + std::to_string(alignment.checked) +
                " do not start on a 64-byte line, so their figures depend on where the linker put them:";
  for (const std::string& loop : alignment.misaligned) text += " " + loop;
  if (!alignment.nested.empty()) {
    text += "; " + std::to_string(alignment.nested.size()) +
            " inside another loop, which the compiler does not pad before them, do not:";
    for (const std::string& loop : alignment.nested) text += " " + loop;
  }
  return text;
}

}  // namespace vorn::bench
