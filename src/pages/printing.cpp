// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages/printing.h"

#include <glib.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "util/log.h"

namespace tovanu::pages {

std::string print_folder(const std::optional<std::string>& documents, const std::string& home) {
  auto is_folder = [](const std::filesystem::path& path) {
    // With an error code passed in, is_directory answers false for a path it cannot examine
    // instead of throwing.
    std::error_code error;
    return !path.empty() && std::filesystem::is_directory(path, error);
  };
  if (documents && is_folder(*documents)) return *documents;
  // An empty home would leave the relative path "Documents", looked up in the working directory,
  // so it is ruled out before the folder test.
  if (auto fallback = std::filesystem::path(home) / "Documents"; !home.empty() && is_folder(fallback))
    return fallback.string();
  return home;
}

Printing::Printing(webview::PageHost& host, MainLoop& loop, const UserInput& input,
                   std::function<webview::PageId()> front)
    : host_(host), loop_(loop), input_(input), front_(std::move(front)), refusals_(loop) {
  // GLib returns null when no documents folder is set, and a std::string must not be built from
  // null, hence the nullopt.
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  host_.set_print_folder(
      print_folder(documents ? std::optional<std::string>(documents) : std::nullopt, g_get_home_dir()));
}

void Printing::refuse(webview::PageId page, const char* why) {
  refusals_.refused(page, "refused a page's request to print: " + std::string(why));
}

void Printing::on_request(webview::PageId page) {
  if (!page || page != front_()) return refuse(page, "the page is not in front");
  auto input = input_.recent(page, PRINT_INPUT_WINDOW);
  if (!input) return refuse(page, "the user has not just used the page");
  // Both sides are optionals: until a first request is granted used_input_ is empty and cannot
  // equal the input found above.
  if (input == used_input_) return refuse(page, "a dialog was shown for the user's last input already");
  if (dialogs_ > 0) return refuse(page, "a print dialog is open");
  // A dialog that closed at 10.0 s blocks requests until 13.0 s; before the first close there is
  // no pause.
  if (closed_at_ && loop_.now() - *closed_at_ < PRINT_PAUSE) return refuse(page, "a print dialog has just closed");
  // Noted before the host call, so an input is spent even when print_page fails.
  used_input_ = input;
  if (auto shown = host_.print_page(page); !shown) log_line("cannot print: " + shown.error());
}

void Printing::on_engine_request(webview::PageId page) { refuse(page, "the engine does not say which frame asked"); }

void Printing::on_dialog(bool shown) {
  if (shown) {
    ++dialogs_;
    return;
  }
  // The count stays at zero if a close arrives without a matching show, but the pause starts all
  // the same.
  if (dialogs_ > 0) --dialogs_;
  closed_at_ = loop_.now();
}

}  // namespace tovanu::pages
