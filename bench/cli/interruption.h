#pragma once
// SIGINT and SIGTERM end vorn-matrix at once, wherever it is, and cleanly: a progress line still
// open is ended with its newline, a result file not yet complete is removed, a line on stderr says
// which signal stopped the run, and the exit status is 128 plus the signal's number (130, 143).

#include <string>

namespace vorn::bench {

void end_cleanly_on_signals();

// The file that a signal removes: one at a time; "" for none.
void remove_on_signal(const std::string& path);

// Whether a progress line stands unfinished on stderr.
void set_progress_line_open(bool open);

}  // namespace vorn::bench
