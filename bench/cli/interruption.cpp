#include "bench/cli/interruption.h"

#include <unistd.h>

#include <array>
#include <csignal>
#include <cstring>
#include <string_view>

namespace vorn::bench {
namespace {

constexpr std::size_t kPathCapacity = 4096;  // PATH_MAX on Linux, with its terminating zero

// A signal handler can read nothing but what lies in static storage: these are the state it
// needs, written only outside it.
std::array<char, kPathCapacity> g_removed_path{};
volatile std::sig_atomic_t g_removes_path = 0;
volatile std::sig_atomic_t g_progress_line_open = 0;

// Only async-signal-safe calls: write, unlink and _exit. A failed write has nowhere to be told.
void say(std::string_view text) {
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
}

extern "C" void end_on_signal(int signal) {
  if (g_progress_line_open) say("\n");
  if (g_removes_path) unlink(g_removed_path.data());
  say(signal == SIGINT ? "vorn-matrix: stopped by SIGINT\n" : "vorn-matrix: stopped by SIGTERM\n");
  _exit(128 + signal);
}

}  // namespace

void end_cleanly_on_signals() {
  struct sigaction action {};
  action.sa_handler = end_on_signal;
  sigemptyset(&action.sa_mask);
  // The other signal waits while one ends the run, so that their lines do not mix.
  for (int signal : {SIGINT, SIGTERM}) sigaddset(&action.sa_mask, signal);
  for (int signal : {SIGINT, SIGTERM}) sigaction(signal, &action, nullptr);
}

void remove_on_signal(const std::string& path) {
  g_removes_path = 0;
  if (path.empty() || path.size() >= kPathCapacity) return;
  std::memcpy(g_removed_path.data(), path.c_str(), path.size() + 1);
  g_removes_path = 1;
}

void set_progress_line_open(bool open) { g_progress_line_open = open ? 1 : 0; }

}  // namespace vorn::bench
