#pragma once
// Temporary folders and whole-file reads and writes for tests.

#include <set>
#include <string>
#include <string_view>

namespace orvane::testing {

// A fresh empty folder under the system's temporary folder, removed with its
// content on destruction (its owner permissions are restored first, so a
// test may take them away). Throws std::runtime_error when it cannot be made.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The names of the entries of the folder |dir| (files, folders, links, sockets).
std::set<std::string> FileNames(const std::string& dir);

// The whole content of the file at |path|; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Replaces the content of the file at |path| with |content|, creating it.
void WriteFile(const std::string& path, std::string_view content);

}  // namespace orvane::testing
