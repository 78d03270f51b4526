#pragma once
// A result file that is whole or absent. It is written under a temporary name in its own
// directory and renamed into place only once every write, the flush to disk and the close have
// succeeded, so an earlier file of that name stays as it was unless the run completes. A path that
// names no regular file (a device, a pipe, /dev/stdout) is written in place, each write checked.

#include <memory>
#include <sstream>
#include <string>

namespace vorn::bench {

class ResultFile {
 public:
  // Creates the temporary file at once, so that a path that cannot be written fails before any
  // row runs; nullptr with the reason in `error`.
  static std::unique_ptr<ResultFile> create(const std::string& path, std::string& error);
  ResultFile(const ResultFile&) = delete;
  ResultFile& operator=(const ResultFile&) = delete;
  // Removes the temporary file of a result that was never committed.
  ~ResultFile();

  // What the reporter writes, held until commit().
  std::ostream& stream() { return text_; }
  // Writes the result out and puts it in place; false with the reason in `error`.
  bool commit(std::string& error);

 private:
  ResultFile(std::string path, std::string temporary, int fd);

  std::string path_;
  std::string temporary_;  // "" when written in place
  int fd_;
  std::ostringstream text_;
};

}  // namespace vorn::bench
