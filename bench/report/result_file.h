#pragma once
// A result file that is whole or absent, decided by what its path is, never by how it is spelled.
// Nothing is opened for writing, and no file is made, until the run's results are complete; what
// can be found out before measuring is checked then (docs/matrix.md, "The result file").
// - A regular file, or none yet: the result is written to a temporary ".NAME.XXXXXX" beside it,
//   flushed to disk and renamed onto it, so that an earlier file stays as it was unless the run
//   completes. Where a rename cannot replace it (a bind-mounted file, another user's file in a
//   sticky directory), the complete result is first kept beside it in the same way and then
//   written over the file in place.
// - Anything else (a device, a pipe, a terminal, or a file reached through one of the process's
//   descriptors, as /dev/stdout is) is written to as a shell's `>>` would, each write checked.
// A complete result that cannot be put in place is kept, and the line says where.

#include <sys/stat.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace vorn::bench {

class ResultFile {
 public:
  // Checks that a result can be put at `path`, opening nothing for writing; nullptr with the
  // reason in `error`.
  static std::unique_ptr<ResultFile> prepare(const std::string& path, std::string& error);
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;
  ~ResultFile() = default;

  // What the run should say before it measures: temporary files that an earlier run left beside the path.
  const std::vector<std::string>& notes() const { return notes_; }

  // What the reporter writes, held until commit().
  std::ostream& stream() { return text_; }
  // Writes the result and puts it in place; false with the reason in `error`, which names the file
  // that keeps a complete result where one could be kept.
  bool commit(std::string& error);

 private:
  // How the result goes to its path.
  enum class Placement { appended, renamed, rewritten };

  ResultFile(std::string path, Placement placement, unsigned mode, std::vector<std::string> notes)
      : path_(std::move(path)), placement_(placement), mode_(mode), notes_(std::move(notes)) {}
  // A regular file, `earlier` or none yet, at `target`, the path after its links.
  static std::unique_ptr<ResultFile> prepare_regular(const std::string& target, const struct stat* earlier,
                                                     std::string& error);
  bool append(std::string& error);
  bool rename_into_place(std::string& error);
  bool rewrite_in_place(std::string& error);
  // Writes a complete copy beside the path, or in the temporary directory ($TMPDIR, else /tmp)
  // where it cannot be; "" where neither can hold it. `error`: why it is not beside the path.
  std::string kept_copy(std::string& error);

  std::string path_;  // after its symbolic links, for a renamed or rewritten result
  Placement placement_;
  unsigned mode_;  // of the new file: the earlier file's, or a new one's
  std::vector<std::string> notes_;
  std::string temporary_pattern_;  // DIR/.NAME.XXXXXX beside the path
  std::string kept_pattern_;       // TMPDIR/NAME.XXXXXX
  std::ostringstream text_;
};

}  // namespace vorn::bench
