#pragma once
// A row's note in the summary, in parts: a loop off its line, why the row falls short of its bound,
// where the model differs. A part that would stand word for word on many rows is said once, under
// the table, and each of those rows carries its number instead. Pure functions of the results.

#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace vorn::bench {

// A part said on this many rows or more is shared. Fewer, and they are mostly the rows of one
// variant at its working sets, side by side, where the words beside each row read best.
inline constexpr int kSharedNoteRows = 6;

struct NotePart {
  std::string text;        // the row's own words, or the shared note's
  std::size_t shared = 0;  // the shared note's number, from 1; 0 for the row's own words
};

struct SharedNote {
  std::string text;
  int rows = 0;  // that carry it
};

struct RowResult;
struct Results;

struct SummaryNotes {
  std::vector<std::vector<NotePart>> rows;  // by the plan's rows, as Results::rows
  std::vector<SharedNote> shared;           // numbered in the order the summary first shows them

  // The note of the plan's row at `row`; none where it has none.
  std::span<const NotePart> of(std::size_t row) const {
    return row < rows.size() ? std::span<const NotePart>(rows[row]) : std::span<const NotePart>();
  }
};

// The parts of a row's note, in the order the summary says them.
std::vector<std::string> note_parts(const RowResult& row);

// Each summary row's note and the notes they share.
SummaryNotes summary_notes(const Results& results);

}  // namespace vorn::bench
