// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace tovanu::testing {

// A directory that lives as long as the test.
class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    // Two random numbers in the name keep tests that run at the same time out of each other's
    // directories.
    path_ = std::filesystem::temp_directory_path() / ("tovanu-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // With an error code a failed removal is ignored; an exception leaving a destructor would end
    // the whole test run.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // Binary mode keeps line ends as given, and the temporary stream closes at the end of the
  // statement, so the text can be read back at once.
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A file that cannot be opened reads as an empty string, just like an empty file.
  out << in.rdbuf();
  return out.str();
}

}  // namespace tovanu::testing
