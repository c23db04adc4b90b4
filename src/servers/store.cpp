#include "servers/store.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "util/log.h"

namespace tovanu::servers {
namespace {

constexpr const char* APP_ID = "social.tovanu.Desktop";

std::string os_error(const std::string& what, const std::filesystem::path& path, int err) {
  return what + " " + path.string() + ": " + std::strerror(err);
}

// Writes bytes to path through a temporary sibling and a rename; fsyncs file and directory.
Status write_atomically(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  if (ec) return fail("cannot create " + path.parent_path().string() + ": " + ec.message());

  std::string tmp_template = (path.parent_path() / (path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkstemp(tmp_template.data());
  if (fd < 0) return fail(os_error("cannot write", path, errno));
  std::filesystem::path tmp(tmp_template);
  auto abandon = [&](int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return fail(os_error("cannot write", path, err));
  };
  ::fchmod(fd, 0600);
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon(errno);
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon(errno);
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error("cannot write", path, err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return fail(os_error("cannot write", path, err));
  }
  int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

// A save killed between mkstemp and rename leaves "<name>.XXXXXX" (or "<name>.bak.XXXXXX")
// beside the file. Only one client runs at a time, and a save takes milliseconds, so such a file
// that is a minute old belongs to no save in progress: it is removed when the store opens.
void remove_unfinished_saves(const std::filesystem::path& file) {
  using namespace std::chrono_literals;
  std::error_code ec;
  const std::string name = file.filename().string();
  auto is_temp_name = [&](const std::string& candidate) {
    for (const std::string& base : {name + ".", name + ".bak."}) {
      if (candidate.size() != base.size() + 6 || !candidate.starts_with(base)) continue;
      bool random_part = true;
      for (char c : candidate.substr(base.size()))
        random_part = random_part && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
      if (random_part) return true;
    }
    return false;
  };
  const auto now = std::filesystem::file_time_type::clock::now();
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), ec)) {
    if (!is_temp_name(entry.path().filename().string())) continue;
    std::error_code entry_ec;
    if (!entry.is_regular_file(entry_ec) || entry.is_symlink(entry_ec)) continue;
    auto modified = entry.last_write_time(entry_ec);
    if (entry_ec || now - modified < 1min) continue;
    if (std::filesystem::remove(entry.path(), entry_ec)) log_line("removed an unfinished save " + entry.path().string());
  }
}

}  // namespace

Store::Store(std::filesystem::path file) : file_(std::move(file)) {}

Status Store::open() {
  std::lock_guard lock(mutex_);
  open_locked();
  return {};
}

void Store::open_locked() {
  if (opened_) return;
  opened_ = true;
  remove_unfinished_saves(file_);
  std::ifstream in(file_, std::ios::binary);
  if (!in) return;  // missing or unreadable: start empty
  std::ostringstream bytes;
  bytes << in.rdbuf();
  original_bytes_ = bytes.str();
  auto parsed = nlohmann::json::parse(original_bytes_, nullptr, false);
  if (parsed.is_object()) {
    data_ = std::move(parsed);
  } else if (!original_bytes_.empty()) {
    keep_unreadable_ = true;
  }
}

std::optional<nlohmann::json> Store::get(const std::string& key) {
  std::lock_guard lock(mutex_);
  open_locked();
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

void Store::set(const std::string& key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  open_locked();
  data_[key] = std::move(value);
}

void Store::keep_unreadable_file() {
  std::lock_guard lock(mutex_);
  open_locked();
  if (!original_bytes_.empty()) keep_unreadable_ = true;
}

Status Store::save() {
  std::lock_guard lock(mutex_);
  open_locked();
  if (keep_unreadable_) {
    auto backup = file_;
    backup += ".bak";
    auto kept = write_atomically(backup, original_bytes_);
    if (!kept) return kept;  // never overwrite the only copy of what we could not read
    log_line("kept the unreadable server list as " + backup.string());
    keep_unreadable_ = false;
  }
  return write_atomically(file_, data_.dump(2) + "\n");
}

std::filesystem::path data_directory() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg == '/') return std::filesystem::path(xdg) / APP_ID;
  const char* home = std::getenv("HOME");
  std::filesystem::path base = (home && *home) ? std::filesystem::path(home) : std::filesystem::path("/tmp");
  return base / ".local" / "share" / APP_ID;
}

}  // namespace tovanu::servers
