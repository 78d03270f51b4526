#pragma once
// Every signal that would end vorn-matrix ends it cleanly: a progress line still open is ended with
// its newline and a result file not yet complete is removed. A signal sent to stop the run (SIGINT,
// SIGTERM, SIGHUP, SIGQUIT, SIGALRM, ...) then says which one stopped it and exits with 128 plus
// its number (130, 143, 129, 131, ...). A fault (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP,
// SIGSYS) goes on to end the process as it would have, with its core dump or a sanitizer's report;
// its handler runs on a stack of its own, so that a stack overflow ends the same way. Once the
// result file is in place, the line says so.
// SIGPIPE and SIGXFSZ are ignored: a reader that quit or a file-size limit fails the write instead,
// which vorn reports as any failed write.

#include <signal.h>

#include <string>

namespace vorn::bench {

void end_cleanly_on_signals();

// The file that a signal removes: one at a time; "" for none.
void remove_on_signal(const std::string& path);

// Whether a progress line stands unfinished on stderr.
void set_progress_line_open(bool open);

// The result file now in place, which a signal's line then says is whole all the same; "" for none.
void say_written_on_signal(const std::string& path);

// While one lives, the signals that stop the run wait, so that what it guards is finished first.
class StopSignalsHeld {
 public:
  StopSignalsHeld();
  StopSignalsHeld(const StopSignalsHeld&) = delete;
  StopSignalsHeld& operator=(const StopSignalsHeld&) = delete;
  ~StopSignalsHeld();

 private:
  sigset_t before_{};
};

}  // namespace vorn::bench
