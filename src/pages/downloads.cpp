// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages/downloads.h"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "util/i18n.h"
#include "util/log.h"
#include "util/text.h"

namespace tovanu::pages {
namespace {

namespace fs = std::filesystem;

// Invisible characters that change what a name looks like (control characters, bidirectional
// overrides that could show "exe.txt" for "txt.exe", the byte order mark).
bool hidden_code_point(char32_t c) {
  // In order: the control characters below space, DEL with the controls above it, the two
  // direction marks, the embeddings and overrides, and the isolates.
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

// The length of the valid UTF-8 sequence at the start of `text` and its code point; 0 when the
// bytes there are not one.
std::size_t utf8_sequence(std::string_view text, char32_t& code) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The first byte is read before any size check, so `text` must not be empty; the loop in
  // sanitize_download_name sees to that.
  unsigned char lead = byte(0);
  // The leading 1 bits of the first byte give the length. A continuation byte (10xxxxxx) matches
  // no case and gives 0.
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (length == 0 || length > text.size()) return 0;
  // The mask keeps the lead byte's payload bits: for C3 A9 it is 0x7F >> 2 = 0x1F, which leaves 3,
  // and the loop makes (3 << 6) | 0x29 = 0xE9.
  code = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  static constexpr std::array<char32_t, 5> smallest{0, 0, 0x80, 0x800, 0x10000};
  // Refuses code points written longer than needed, surrogates and values past the end of Unicode.
  // C0 AF, for example, decodes to 0x2F, a "/", but two bytes must give at least 0x80. Index 0 of
  // the table is unused.
  if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Where the extension starts ("." included); npos when the name has none worth keeping. Archives
// keep both of their extensions.
std::size_t extension_start(const std::string& name) {
  auto dot = name.rfind('.');
  // A dot at the start marks a hidden name, not an extension. With its dot an extension may have
  // 16 bytes; a longer tail counts as part of the name.
  if (dot == std::string::npos || dot == 0 || name.size() - dot > 16) return std::string::npos;
  // In "backup.tar.gz" the last dot is at 10 and the one before at 6; the four bytes between are
  // ".tar", so the extension starts at 6.
  auto before = name.rfind('.', dot - 1);
  if (before != std::string::npos && before > 0 && name.compare(before, dot - before, ".tar") == 0) return before;
  return dot;
}

void trim(std::string& text) {
  // A name of nothing but dots and spaces, such as "..", ends up empty; the npos cases here and
  // below provide for that.
  std::size_t start = text.find_first_not_of(". ");
  text.erase(0, start == std::string::npos ? text.size() : start);
  std::size_t end = text.find_last_not_of(". ");
  text.erase(end == std::string::npos ? 0 : end + 1);
}

// Returns a copy, since a later strerror call may overwrite the text it points to.
std::string os_error(int err) { return std::strerror(err); }

// Hands a file or folder to the system's opener.
Status open_path(webview::SystemHost& host, const fs::path& path) {
  // GLib makes a URI only from an absolute path, escaping what needs it; for a relative one it
  // returns null, which becomes the failure below.
  std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(path.c_str(), nullptr, nullptr), g_free);
  if (!uri) return fail(_("it has no address"));
  return host.open_uri(uri.get());
}

// A line of text for the popover: at most `max_chars` characters, without line breaks or other
// control characters.
std::string one_line(std::string_view text, std::size_t max_chars) {
  std::string line = cut_text(text, max_chars);
  // Replaces byte for byte, so the length stays. The bytes of a multi-byte UTF-8 character are all
  // 0x80 or above and are not touched.
  for (char& c : line)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return line;
}

std::string size_text(std::uint64_t bytes) {
  std::unique_ptr<gchar, decltype(&g_free)> text(g_format_size(bytes), g_free);
  return text.get();
}

// The path without a trailing separator, "." and ".." parts.
fs::path normal_path(const fs::path& path) {
  // Works on the text alone and follows no links: "/home/u/x/../Downloads/" becomes
  // "/home/u/Downloads/", whose empty last part parent_path then removes. The root stays "/".
  fs::path normal = path.lexically_normal();
  if (!normal.has_filename() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

}  // namespace

std::string sanitize_download_name(std::string_view suggested) {
  // Both separators count on this system too: "C:\tmp\a.txt" gives "a.txt". A suggestion that ends
  // in a separator leaves nothing and becomes "download".
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  while (!suggested.empty()) {
    char32_t code = 0;
    std::size_t length = utf8_sequence(suggested, code);
    if (length == 0) {
      // One bad byte gives one "_" and decoding resumes at the next byte, so valid text after it
      // is kept.
      name += '_';
      suggested.remove_prefix(1);
      continue;
    }
    if (!hidden_code_point(code)) name.append(suggested.substr(0, length));
    suggested.remove_prefix(length);
  }
  // Trimmed only now that hidden characters are gone; one standing before a leading dot would
  // otherwise have shielded it.
  trim(name);
  if (name.size() > DOWNLOAD_NAME_MAX) {
    auto ext = extension_start(name);
    std::string extension = ext == std::string::npos ? "" : name.substr(ext);
    // The name gives way, not the extension: with ".tar.gz" (7 bytes) 193 bytes remain for the
    // rest. An extension has at most 20 bytes (".tar" and 16 more), so the subtraction cannot
    // wrap.
    name = cut_utf8(name.substr(0, ext), DOWNLOAD_NAME_MAX - extension.size()) + extension;
    // Without an extension, the cut can leave a dot or space at the end.
    trim(name);
  }
  return name.empty() ? "download" : name;
}

std::string numbered_name(const std::string& name, int number) {
  if (number == 0) return name;
  auto ext = extension_start(name);
  std::string suffix = " (" + std::to_string(number) + ")";
  // Without an extension the number goes last: "README" becomes "README (1)".
  if (ext == std::string::npos) return name + suffix;
  return name.substr(0, ext) + suffix + name.substr(ext);
}

Result<fs::path> place_download(const fs::path& temporary, const fs::path& folder, const std::string& name) {
  auto give_up = [&](const std::string& why) -> Result<fs::path> {
    ::unlink(temporary.c_str());
    return fail(why);
  };
  for (int number = 0; number < 10'000; ++number) {
    // Number 0 is the plain name; each EEXIST below moves on to the next number.
    fs::path target = folder / numbered_name(name, number);
    // The kernel checks and moves in one step, so a file created by another program meanwhile
    // makes this fail with EEXIST and is not overwritten.
    if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    // Saved at once, because building the strings below may change errno.
    int err = errno;
    if (err == EEXIST) continue;
    // These three mean that the flag is not supported here. Other errors, such as a missing
    // permission, would not go away with another number, so the download is given up.
    if (err != EINVAL && err != ENOSYS && err != ENOTSUP)
      return give_up(fill(_("cannot save {file}: {error}"), {{"file", target.string()}, {"error", os_error(err)}}));
    // A file system without the no-replace rename: a new link never replaces either.
    if (::link(temporary.c_str(), target.c_str()) == 0) {
      ::unlink(temporary.c_str());
      return target;
    }
    err = errno;
    if (err == EEXIST) continue;
    if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP)
      return give_up(fill(_("cannot save {file}: {error}"), {{"file", target.string()}, {"error", os_error(err)}}));
    // Nor links (FAT and friends): a name free now is taken, leaving a moment for a race.
    struct stat seen {};
    // lstat does not follow links, so even a link to nothing counts as a taken name; rename would
    // replace it.
    if (::lstat(target.c_str(), &seen) == 0) continue;
    if (::rename(temporary.c_str(), target.c_str()) == 0) return target;
    return give_up(fill(_("cannot save {file}: {error}"), {{"file", target.string()}, {"error", os_error(errno)}}));
  }
  return give_up(fill(_("every name for {name} in {folder} is taken"), {{"name", name}, {"folder", folder.string()}}));
}

fs::path choose_download_folder(const char* configured, const fs::path& home) {
  fs::path fallback = normal_path(home) / "Downloads";
  // GLib gives null when no download folder is set up.
  if (!configured || !*configured) return fallback;
  fs::path folder = normal_path(configured);
  // Both sides are normalized, so a configured "/home/u/" equals the home "/home/u".
  if (!folder.is_absolute() || folder == normal_path(home)) return fallback;
  // The home folder under another name (a link to it).
  std::error_code error;
  // A folder that does not exist yet is not equivalent to the home folder and is kept;
  // Downloads::decide makes it. With `error` passed, a failing check returns false instead of
  // throwing.
  if (fs::equivalent(folder, home, error)) return fallback;
  return folder;
}

fs::path download_folder() {
  return choose_download_folder(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD), g_get_home_dir());
}

DownloadList::Entry* DownloadList::find(webview::DownloadId download) {
  // The pointer returned holds only until add() next changes entries_.
  auto it = std::ranges::find(entries_, download, &Entry::id);
  return it == entries_.end() ? nullptr : &*it;
}

void DownloadList::add(Entry entry) {
  // Entries are added as running and get their final state afterwards, so the removal below does
  // not pick the new one: it takes an ended entry or else the first, which is older.
  entries_.push_back(std::move(entry));
  if (entries_.size() <= DOWNLOAD_LIST_MAX) return;
  // The oldest that has ended goes; when every one runs, the oldest of them leaves the list (it
  // still ends as it would, with its notice).
  auto ended =
      std::ranges::find_if(entries_, [](const Entry& e) { return e.state != webview::DownloadState::running; });
  entries_.erase(ended == entries_.end() ? entries_.begin() : ended);
}

void DownloadList::started(webview::DownloadId download, const std::string& name) {
  add(Entry{.id = download, .name = name});
  push();
}

void DownloadList::progress(webview::DownloadId download, std::uint64_t received, std::optional<std::uint64_t> total) {
  Entry* entry = find(download);
  // A late report must not change an entry that has ended, whose size saved() has set.
  if (!entry || entry->state != webview::DownloadState::running) return;
  entry->received = received;
  // A total of 0 counts as unknown; compose() divides by the total.
  entry->total = total && *total > 0 ? total : std::nullopt;
  // The numbers are already stored, so the push that is waiting will send the newest ones.
  if (progress_timer_.armed()) return;
  auto due = last_push_ + DOWNLOAD_PROGRESS_INTERVAL;
  if (loop_.now() >= due) return push();
  // With the last push at 0 ms and a report at 200 ms, the timer runs for the remaining 300 ms.
  progress_timer_ =
      Timer(loop_, std::chrono::duration_cast<std::chrono::milliseconds>(due - loop_.now()), [this] { push(); });
}

void DownloadList::saved(webview::DownloadId download, const fs::path& file) {
  // One that left the list while it ran, or had no start, comes back as the newest.
  Entry& entry = ended_entry(download, file.filename().string());
  entry.state = webview::DownloadState::done;
  // The name on disk can differ from the one at the start, as "report (1).txt" does from
  // "report.txt".
  entry.name = file.filename().string();
  entry.file = file;
  std::error_code error;
  // The size on disk replaces the last progress report, which may lag behind. If it cannot be
  // read, that count stays.
  if (auto size = fs::file_size(file, error); !error) entry.received = size;
  ended();
}

void DownloadList::failed(webview::DownloadId download, const std::string& name, const std::string& reason) {
  // `name` is used only when the list has no entry, as when decide() fails before started() was
  // called.
  Entry& entry = ended_entry(download, name);
  entry.state = webview::DownloadState::failed;
  entry.reason = one_line(reason, DOWNLOAD_REASON_MAX);
  ended();
}

DownloadList::Entry& DownloadList::ended_entry(webview::DownloadId download, const std::string& name) {
  if (Entry* entry = find(download)) return *entry;
  add(Entry{.id = download, .name = name});
  return entries_.back();  // the newest is never the one that goes
}

void DownloadList::ended() {
  linger_until_ = loop_.now() + DOWNLOAD_BUTTON_LINGER;
  // Nothing else may happen when the linger time is over, so the timer has compose() work out the
  // visibility again. Each new end replaces the timer and starts the time anew.
  linger_timer_ = Timer(loop_, DOWNLOAD_BUTTON_LINGER, [this] { push(); });
  push();
}

void DownloadList::act(webview::DownloadId download, webview::DownloadAction action) {
  Entry* entry = find(download);
  // Only a saved entry has a file to open; clicks on others are ignored.
  if (!entry || entry->state != webview::DownloadState::done) return;
  std::string name = entry->name;
  std::error_code error;
  if (action == webview::DownloadAction::open) {
    // Checked first so that the user reads the plain reason and not the opener's error.
    if (!fs::exists(entry->file, error)) return tell(fill(_("{name} has been moved or deleted."), {{"name", name}}));
    return open(entry->file, _("Cannot open {name}: {error}"), {"name", name});
  }
  // The folder the file was saved in, which need not be today's download folder.
  fs::path folder = entry->file.parent_path();
  if (!fs::is_directory(folder, error))
    return tell(fill(_("The folder {folder} no longer exists."), {{"folder", folder.string()}}));
  open(folder, _("Cannot open the folder {folder}: {error}"), {"folder", folder.string()});
}

void DownloadList::open(const fs::path& path, const char* failure,
                        const std::pair<std::string_view, std::string_view>& what) {
  if (auto opened = open_path(host_, path); !opened) {
    log_line("cannot open " + path.string() + ": " + opened.error());
    return tell(fill(failure, {what, {"error", opened.error()}}));
  }
  // An earlier failure's message is out of date once something has opened.
  message_.clear();
  push();
  host_.set_download_popover(false);
}

void DownloadList::tell(const std::string& message) {
  message_ = one_line(message, 2 * DOWNLOAD_REASON_MAX);
  linger_until_ = std::max(linger_until_.value_or(loop_.now()), loop_.now() + DOWNLOAD_BUTTON_LINGER);
  linger_timer_ = Timer(loop_, DOWNLOAD_BUTTON_LINGER, [this] { push(); });
  // The message goes out before the popover opens, so that it opens with the text in place.
  push();
  host_.set_download_popover(true);
}

void DownloadList::on_popover(bool open) {
  popover_ = open;
  if (!open) message_.clear();  // seen
  // An open popover keeps the button visible, so closing it can hide the button.
  push();
}

webview::DownloadButton DownloadList::compose() const {
  using enum webview::DownloadState;
  webview::DownloadButton button;
  std::uint64_t received = 0, total = 0;
  bool sized = true;
  // entries_ has the oldest first; the window gets the newest first.
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    webview::DownloadItem item{.id = it->id, .name = it->name, .state = it->state};
    switch (it->state) {
      case running:
        button.running = true;
        received += it->received;
        if (it->total) {
          total += *it->total;
          // More bytes can arrive than were announced, so the fraction stops at 1.
          item.fraction = std::min(1.0, static_cast<double>(it->received) / static_cast<double>(*it->total));
          // TRANSLATORS: a download's progress, "1.2 MB of 3.4 MB".
          item.detail = fill(_("{received} of {total}"),
                             {{"received", size_text(it->received)}, {"total", size_text(*it->total)}});
        } else {
          sized = false;
          item.detail = size_text(it->received);
        }
        break;
      case done: item.detail = size_text(it->received); break;
      case failed: item.detail = it->reason; break;
    }
    button.items.push_back(std::move(item));
  }
  // The overall fraction needs every running download's size: 2 of 4 MB and 1 of 6 MB give 3 / 10
  // = 0.3, but one of unknown size leaves it unset. Ended downloads do not count.
  if (button.running && sized && total > 0)
    button.fraction = std::min(1.0, static_cast<double>(received) / static_cast<double>(total));
  button.visible = button.running || popover_ || (linger_until_ && loop_.now() < *linger_until_);
  button.message = message_;
  return button;
}

void DownloadList::push() {
  // This push carries the newest numbers, so a waiting progress push is no longer needed.
  progress_timer_.cancel();
  last_push_ = loop_.now();
  auto button = compose();
  // Nothing goes to the window when nothing changed. shown_ is set before the host is called, so
  // that a call coming back from there compares with the new state.
  if (button == shown_) return;
  shown_ = button;
  // A copy: what the window does with it (a popover that closes) may come back here.
  host_.set_download_button(button);
}

Downloads::Downloads(webview::Host& host, MainLoop& loop, const UserInput& input, SourceLookup source,
                     std::function<fs::path()> folder)
    : host_(host),
      loop_(loop),
      input_(input),
      source_(std::move(source)),
      folder_(std::move(folder)),
      refusals_(loop),
      list_(host, loop) {}

bool Downloads::allow(webview::DownloadId download, const webview::DownloadRequest& request) {
  // The address goes to the log only cut short: a data: URL can be the whole file.
  auto refuse = [&](const std::string& why) {
    refusals_.refused(request.page, "refused a download of " + cut_text(request.url, 200) + ": " + why);
    return false;
  };
  if (request.from_frame) return refuse("a frame inside the page asked for it");
  auto source = request.page ? source_(request.page) : std::nullopt;
  if (!source) return refuse("no page of the client asked for it");
  if (!source->in_front) return refuse("the page is not in front");

  bool chosen = false;
  // A choice from the context menu replaces the input check and its count, but not the checks
  // above. The address must match exactly one the menu offered.
  if (auto menu = menus_.find(request.page); menu != menus_.end()) {
    auto& urls = menu->second.urls;
    auto url = std::find(urls.begin(), urls.end(), request.url);
    if (url != urls.end() && loop_.now() - menu->second.at <= CONTEXT_MENU_CHOICE_WINDOW) {
      urls.erase(url);  // one choice, one download
      chosen = true;
    }
  }
  if (!chosen) {
    auto input = input_.recent(request.page, DOWNLOAD_INPUT_WINDOW);
    if (!input) return refuse("the user has not just used the page");
    auto& use = input_uses_[request.page];
    // A newer input starts the count again. With DOWNLOADS_PER_INPUT at 10, the eleventh download
    // for the same input is refused; refused ones are not counted.
    if (use.input != *input) use = InputUse{*input, 0};
    if (use.downloads >= DOWNLOADS_PER_INPUT) return refuse("too many downloads for one action of the user");
    ++use.downloads;
  }
  // Download 0 has no end of its own under which add_end() could look this up.
  if (download) origins_[download] = Origin{source->server, source->notify};
  return true;
}

void Downloads::on_context_menu(webview::PageId page, const webview::ContextMenuRequest& request) {
  Menu menu{{}, loop_.now()};
  for (const auto* url : {&request.link_url, &request.image_url, &request.media_url})
    if (!url->empty()) menu.urls.push_back(*url);
  // Each menu replaces the page's last one; a menu without addresses also withdraws what the
  // earlier one offered.
  if (menu.urls.empty())
    menus_.erase(page);
  else
    menus_[page] = std::move(menu);
}

void Downloads::forget(webview::PageId page) {
  // Only what decides about new downloads goes. Those already accepted keep their entries in
  // origins_ and running_ and end as usual.
  menus_.erase(page);
  input_uses_.erase(page);
  refusals_.forget(page);
}

Downloads::~Downloads() { abandon_all(); }

std::optional<std::string> Downloads::decide(webview::DownloadId download, const std::string& suggested_name) {
  std::string name = sanitize_download_name(suggested_name);
  fs::path folder = folder_();
  // Succeeds too when the folder already exists.
  if (g_mkdir_with_parents(folder.c_str(), 0755) != 0) {
    int err = errno;
    // Reported as a failed end although nothing was started. running_ gets no entry, so a later
    // ended() for this download tells nothing twice.
    add_end(download, name, {},
            fill(_("The folder {folder} cannot be made: {error}"),
                 {{"folder", folder.string()}, {"error", os_error(err)}}));
    return std::nullopt;
  }
  // Hidden, and named after the download so that a user who sees one knows what it is.
  std::string pattern = (folder / ("." + name + ".XXXXXX.part")).string();
  // Creates the file under a name not yet in use and writes that name into `pattern`; 5 is the
  // length of ".part". The file lies in the target folder, so that the final rename stays within
  // one file system.
  int fd = ::mkstemps(pattern.data(), 5);
  if (fd < 0) {
    int err = errno;
    add_end(
        download, name, {},
        fill(_("Nothing can be saved in {folder}: {error}"), {{"folder", folder.string()}, {"error", os_error(err)}}));
    return std::nullopt;
  }
  ::close(fd);
  // The folder and name are kept from now, so the end does not depend on what folder_() gives
  // later.
  running_[download] = Running{pattern, folder, name};
  list_.started(download, name);
  return pattern;
}

void Downloads::ended(webview::DownloadId download, const std::optional<std::string>& failure) {
  auto it = running_.find(download);
  if (it == running_.end()) {
    origins_.erase(download);  // cancelled before it had a place
    return;
  }
  Running done = std::move(it->second);
  running_.erase(it);
  if (failure) {
    ::unlink(done.temporary.c_str());
    return add_end(download, done.name, {}, *failure);
  }
  auto placed = place_download(done.temporary, done.folder, done.name);
  if (!placed) return add_end(download, done.name, {}, placed.error());
  // The name comes from the placed file, as it may have got a number.
  add_end(download, placed->filename().string(), done.folder, std::nullopt);
}

void Downloads::add_end(webview::DownloadId download, const std::string& name, const fs::path& folder,
                        const std::optional<std::string>& failure) {
  // An end without a recorded origin counts as the client's own: no server name, notifications on.
  Origin origin;
  if (auto it = origins_.find(download); it != origins_.end()) {
    origin = std::move(it->second);
    origins_.erase(it);
  }
  if (failure) {
    log_line("download of " + name + " failed: " + *failure);
    list_.failed(download, name, *failure);
  } else {
    list_.saved(download, folder / name);
  }
  auto [batch, fresh] = batches_.try_emplace(origin.server);
  // Set only by the first end of a burst; later ones must not move it, or a steady stream would
  // postpone the notice without limit.
  if (fresh) batch->second.first = loop_.now();
  batch->second.notify = origin.notify;
  if (failure) {
    batch->second.failed.push_back(name);
    batch->second.failure = *failure;
  } else {
    batch->second.saved.push_back(name);
    batch->second.folder = folder;
  }
  // Told once the burst is over, or has gone on for long enough.
  SteadyClock::time_point due = loop_.now() + DOWNLOAD_NOTICE_QUIET;
  // Each end allows another second of quiet, but no batch waits beyond 5 seconds from its first:
  // an end at 4.7 s is told at 5.0 s, not 5.7 s. One timer serves all servers, so the earliest
  // limit decides for all of them.
  for (const auto& [server, pending] : batches_) due = std::min(due, pending.first + DOWNLOAD_NOTICE_WAIT);
  auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(due - loop_.now());
  batch_timer_ = Timer(loop_, delay, [this] { tell_batches(); });
}

void Downloads::tell_batches() {
  // Emptied before anything is told, so an end that arrives meanwhile starts a new batch.
  auto batches = std::exchange(batches_, {});
  for (const auto& [server, batch] : batches) {
    // A server whose notifications are off says nothing through its downloads either.
    if (!batch.notify) continue;
    // The server's name before the title, as its pages' notifications have it.
    auto from = [&](const std::string& title) {
      return server.empty() ? title : fill(_("{server}: {title}"), {{"server", server}, {"title", title}});
    };
    auto count = [](const char* text, std::size_t n) { return fill(text, {{"count", std::to_string(n)}}); };
    const std::size_t saved = batch.saved.size(), failed = batch.failed.size();
    // One saved file is enough for a notice of success, with the failures as a second line: two
    // saved and one failed give "2 files downloaded" and the failed one's name below the folder.
    if (saved > 0) {
      std::string body = fill(_("Saved in {folder}"), {{"folder", batch.folder.string()}});
      if (failed == 1) body += "\n" + fill(_("{name} was not downloaded."), {{"name", batch.failed[0]}});
      if (failed > 1)
        body +=
            "\n" + count(_n("{count} file was not downloaded.", "{count} files were not downloaded.", failed), failed);
      tell(from(saved == 1 ? fill(_("{name} downloaded"), {{"name", batch.saved[0]}})
                           : count(_n("{count} file downloaded", "{count} files downloaded", saved), saved)),
           body, batch.folder);
    } else {
      // With nothing saved, the body is the reason of the last failure, even when several failed.
      tell(from(failed == 1 ? fill(_("{name} was not downloaded"), {{"name", batch.failed[0]}})
                            : count(_n("{count} file was not downloaded", "{count} files were not downloaded", failed),
                                    failed)),
           batch.failure, {});
    }
  }
}

void Downloads::tell(const std::string& title, const std::string& body, const fs::path& folder) {
  webview::Notification notification;
  // The prefix is how on_notification_action() knows its own; the counter keeps the ids of this
  // run apart.
  notification.id = "download-" + std::to_string(++last_notification_);
  notification.title = title;
  notification.body = body;
  // A notice of failures alone comes with an empty folder and gets no button.
  if (!folder.empty()) {
    notification.buttons.push_back({"open-folder", _("Open Folder")});
    notified_[notification.id] = folder;
  }
  if (auto shown = host_.notify(notification); !shown) log_line("cannot show \"" + title + "\": " + shown.error());
}

bool Downloads::on_notification_action(const std::string& id, const std::string& action) {
  if (!id.starts_with("download-")) return false;
  auto it = notified_.find(id);
  // An id with the prefix counts as handled even when no folder is recorded for it. An empty
  // action opens the folder just as the button does.
  if (it == notified_.end() || (!action.empty() && action != "open-folder")) return true;
  if (auto opened = open_path(host_, it->second); !opened) {
    log_line("cannot open " + it->second.string() + ": " + opened.error());
    // The failure is told in the window's popover, not in another notification.
    list_.tell(fill(_("Cannot open the folder {folder}: {error}"),
                    {{"folder", it->second.string()}, {"error", opened.error()}}));
  }
  return true;
}

void Downloads::abandon_all() {
  for (const auto& [id, running] : running_) ::unlink(running.temporary.c_str());
  // With no entry left, a later ended() returns early and places nothing.
  running_.clear();
  origins_.clear();
  batches_.clear();
  // The timer's callback holds `this`, and the destructor comes through here as well; notices not
  // yet told are dropped.
  batch_timer_.cancel();
}

}  // namespace tovanu::pages
