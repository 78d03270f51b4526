#include "bench/process/interruption.h"

#include <signal.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace vorn::bench {
namespace {

constexpr std::size_t kPathCapacity = 4096;  // PATH_MAX on Linux, with its terminating zero
constexpr int kSignalLimit = 65;             // Linux numbers its signals from 1 to 64

// A signal handler can read nothing but what lies in static storage: these are the state it
// needs, written only outside it.
std::array<char, kPathCapacity> g_removed_path{};
volatile std::sig_atomic_t g_removes_path = 0;
std::array<char, kPathCapacity> g_written_path{};  // the result file once it is in place
volatile std::sig_atomic_t g_written = 0;
volatile std::sig_atomic_t g_progress_line_open = 0;
std::array<struct sigaction, kSignalLimit> g_before_vorn{};  // each fault's disposition, to hand it back to
int g_first_realtime = 0;                                    // SIGRTMIN and SIGRTMAX, which are calls
int g_last_realtime = 0;

struct SignalName {
  int number;
  std::string_view name;
};

// The signals that end a process by default and are sent to stop it, besides the real-time ones.
constexpr SignalName kStopSignals[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"},     {SIGALRM, "SIGALRM"},
    {SIGTERM, "SIGTERM"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"},     {SIGSTKFLT, "SIGSTKFLT"},
    {SIGXCPU, "SIGXCPU"}, {SIGPROF, "SIGPROF"}, {SIGVTALRM, "SIGVTALRM"}, {SIGIO, "SIGIO"},
    {SIGPWR, "SIGPWR"},
};
// The signals of a fault in the process itself, or of abort().
constexpr SignalName kFaultSignals[] = {
    {SIGILL, "SIGILL"}, {SIGTRAP, "SIGTRAP"}, {SIGABRT, "SIGABRT"}, {SIGBUS, "SIGBUS"},
    {SIGFPE, "SIGFPE"}, {SIGSEGV, "SIGSEGV"}, {SIGSYS, "SIGSYS"},
};
// Their default would end the process at a write that can fail instead.
constexpr int kFailedWriteSignals[] = {SIGPIPE, SIGXFSZ};

// Only async-signal-safe calls: write, unlink, sigaction, raise and _exit. A failed write has
// nowhere to be told.
void say(std::string_view text) {
  [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, text.data(), text.size());
}

void say_number(int number) {
  constexpr int kBase = 10;
  std::array<char, 12> digits{};
  std::size_t start = digits.size();
  do {
    digits[--start] = static_cast<char>('0' + number % kBase);
    number /= kBase;
  } while (number > 0);
  say(std::string_view(digits.data() + start, digits.size() - start));
}

template <std::size_t N>
bool said_from(const SignalName (&table)[N], int signal) {
  for (const SignalName& known : table) {
    if (known.number != signal) continue;
    say(known.name);
    return true;
  }
  return false;
}

void say_name(int signal) {
  if (said_from(kStopSignals, signal) || said_from(kFaultSignals, signal)) return;
  if (signal == g_last_realtime) return say("SIGRTMAX");
  say("SIGRTMIN");
  if (signal == g_first_realtime) return;
  say("+");
  say_number(signal - g_first_realtime);
}

void end_unfinished() {
  if (g_progress_line_open) say("\n");
  if (g_removes_path) unlink(g_removed_path.data());
}

void say_stopped(int signal) {
  say("vorn-matrix: stopped by ");
  say_name(signal);
  if (g_written) {
    say("; ");
    say(g_written_path.data());
    say(" was written whole all the same");
  }
  say("\n");
}

extern "C" void stop_on_signal(int signal) {
  end_unfinished();
  say_stopped(signal);
  _exit(128 + signal);
}

extern "C" void end_after_fault(int signal, siginfo_t* info, void*) {
  end_unfinished();
  say_stopped(signal);
  sigaction(signal, &g_before_vorn[signal], nullptr);
  // A fault that the processor raised comes back as the handler returns, now to what would have
  // handled it; one that a process sent (kill, abort) is sent again.
  if (info->si_code > 0) return;
  [[maybe_unused]] const int raised = raise(signal);
}

// A library that calls exit() mid-run leaves no temporary file either.
extern "C" void remove_at_exit() {
  if (g_removes_path) unlink(g_removed_path.data());
}

// The stop signals and the real-time ones: one handler's signals, which wait while it runs.
sigset_t stop_signals() {
  sigset_t stops{};
  sigemptyset(&stops);
  for (const SignalName& s : kStopSignals) sigaddset(&stops, s.number);
  for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&stops, s);
  return stops;
}

// A stack for the fault handler of its own: a stack overflow still ends in vorn's line, and the
// temporary file is still removed. Static, as the handler may run at any moment until the exit.
constexpr std::size_t kFaultStackBytes = std::size_t{64} * 1024;
alignas(16) std::array<char, kFaultStackBytes> g_fault_stack{};

void use_fault_stack() {
  stack_t stack{};
  stack.ss_sp = g_fault_stack.data();
  stack.ss_size = g_fault_stack.size();
  [[maybe_unused]] const int set = sigaltstack(&stack, nullptr);
}

void handle(int signal, const struct sigaction& action) {
  struct sigaction before {};
  sigaction(signal, nullptr, &before);
  // Under nohup, SIGHUP stays ignored. The others stop the run whoever sends them, even to a
  // background job, for which a shell ignores SIGINT and SIGQUIT.
  if (signal == SIGHUP && before.sa_handler == SIG_IGN) return;
  sigaction(signal, &action, nullptr);
}

}  // namespace

void end_cleanly_on_signals() {
  g_first_realtime = SIGRTMIN;
  g_last_realtime = SIGRTMAX;
  sigset_t all = stop_signals();
  for (const SignalName& s : kFaultSignals) sigaddset(&all, s.number);
  // While one signal ends the run, the others wait, so that their lines do not mix.
  struct sigaction stop {};
  stop.sa_handler = stop_on_signal;
  stop.sa_mask = all;
  for (const SignalName& s : kStopSignals) handle(s.number, stop);
  for (int s = g_first_realtime; s <= g_last_realtime; ++s) handle(s, stop);
  use_fault_stack();
  struct sigaction fault {};
  fault.sa_sigaction = end_after_fault;
  fault.sa_flags = SA_SIGINFO | SA_ONSTACK;
  fault.sa_mask = all;
  for (const SignalName& s : kFaultSignals) sigaction(s.number, &fault, &g_before_vorn[s.number]);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  for (int s : kFailedWriteSignals) sigaction(s, &ignore, nullptr);
  // Without it, only an exit() from inside a library would leave the file; nothing else to do then.
  [[maybe_unused]] const int registered = std::atexit(remove_at_exit);
}

void remove_on_signal(const std::string& path) {
  g_removes_path = 0;
  if (path.empty() || path.size() >= kPathCapacity) return;
  std::memcpy(g_removed_path.data(), path.c_str(), path.size() + 1);
  g_removes_path = 1;
}

void set_progress_line_open(bool open) { g_progress_line_open = open ? 1 : 0; }

void say_written_on_signal(const std::string& path) {
  g_written = 0;
  if (path.empty() || path.size() >= kPathCapacity) return;
  std::memcpy(g_written_path.data(), path.c_str(), path.size() + 1);
  g_written = 1;
}

StopSignalsHeld::StopSignalsHeld() {
  const sigset_t stops = stop_signals();
  pthread_sigmask(SIG_BLOCK, &stops, &before_);
}

StopSignalsHeld::~StopSignalsHeld() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace vorn::bench
