/*
 * Builds the notes in two passes over the rows in summary order: the first counts how often each
 * part occurs word for word, the second numbers the parts that reach kSharedNoteRows and leaves
 * the others at 0. Each pass calls note_parts() afresh, so it must give the same words both times.
 */
#include "bench/results/notes.h"

#include <algorithm>
#include <map>

#include "bench/results/order.h"
#include "bench/results/results.h"
#include "bench/text.h"

namespace vorn::bench {

std::vector<std::string> note_parts(const RowResult& row) {
  std::vector<std::string> parts;
  // A loop off its line comes first: the row's figures then depend on where the linker put it.
  const std::optional<std::size_t> past = row.job->loop_past_line;
  if (past && *past != 0) parts.push_back(formatted("loop %zu bytes past a 64-byte line", *past));
  if (!row.job->no_bound.empty()) parts.emplace_back(row.job->no_bound);
  if (row.shortfall && !row.shortfall->text.empty()) parts.push_back(row.shortfall->text);
  if (!row.model.reason.empty()) parts.push_back(row.model.reason);
  return parts;
}

SummaryNotes summary_notes(const Results& results) {
  const std::vector<const RowResult*> shown = summary_order(results);
  std::map<std::string, int> rows_with;
  for (const RowResult* row : shown) {
    for (const std::string& part : note_parts(*row)) ++rows_with[part];
  }
  SummaryNotes notes;
  notes.rows.resize(results.rows.size());
  std::map<std::string, std::size_t> number_of;
  for (const RowResult* row : shown) {
    std::vector<NotePart>& note = notes.rows[row->row->index];
    for (std::string& part : note_parts(*row)) {
      std::size_t number = 0;
      if (const int rows = rows_with[part]; rows >= kSharedNoteRows) {
        // The number is the part's place in notes.shared plus 1: the first shared part gets 1, and
        // a later row with the same words finds that 1 again.
        const auto [it, first] = number_of.try_emplace(part, notes.shared.size() + 1);
        if (first) notes.shared.push_back({part, rows});
        number = it->second;
      }
      note.push_back({std::move(part), number});
    }
  }
  return notes;
}

}  // namespace vorn::bench
