/*
 * Builds the job list once, then lays out one plain row per job followed by a group of threaded
 * rows per job, each row pointing into the job list, which must therefore stay unchanged
 * afterwards.
 */
#include "bench/rows/plan.h"

#include <algorithm>

namespace vorn::bench {
namespace {

constexpr std::string_view kThreadsSuffix = "/threads:";

}  // namespace

Plan::Plan(const Host& host, const Calibration& calibration, const std::vector<int>& thread_counts)
    : jobs_(rows_on(host.sets, calibration, host.level, std::max({host.caches.l1d_bytes, host.caches.l2_bytes, host.caches.l3_bytes}), host.highway)), thread_counts_(thread_counts) {
  auto add = [this](const Job& job, int threads, bool threaded, std::string name) {
    rows_.push_back({rows_.size(), &job, threads, threaded, std::move(name), std::nullopt});
  };
  for (const Job& job : jobs_) add(job, 1, false, job.key);
  for (const Job& job : jobs_) {
    const std::size_t first = rows_.size();
    std::optional<std::size_t> one_thread;
    for (int threads : thread_counts_) {
      if (threads == 1) one_thread = rows_.size();
      add(job, threads, true, job.key + std::string(kThreadsSuffix) + std::to_string(threads));
    }
    // A second pass, so that the whole group gets the index; without a count of 1 it stays empty.
    for (std::size_t row = first; row < rows_.size(); ++row) rows_[row].one_thread = one_thread;
  }
}

}  // namespace vorn::bench
