// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Native menus: the client's own (the server switcher) and the pages' context menus.
#include <string>
#include <vector>

#include "util/result.h"
#include "webview/pages.h"

namespace tovanu::webview {

// A native menu as plain data: the logic layer builds it, the backend only renders it.
struct MenuItem {
  enum class Kind { check, plain, separator };
  Kind kind = Kind::plain;
  std::string id;
  std::string text;
  bool enabled = true;
  bool checked = false;
  std::string badge{};            // drawn apart from the text (right-aligned), e.g. an unread count; empty: none
  std::string accessible_name{};  // what a screen reader says, when the text alone does not tell; empty: the text
  bool operator==(const MenuItem&) const = default;
};
using Menu = std::vector<MenuItem>;

// A context menu about to open on a page: what is under the pointer, and the engine's own items by
// name ("copy", "paste", "spelling-guess", "open-link-in-new-window", "inspect-element", ...).
struct ContextMenuRequest {
  std::string link_url;  // empty: no link under the pointer
  std::string image_url;
  std::string media_url;
  std::vector<std::string> items;
};

// The menu to show: which of the engine's items stay (one flag per requested item, in order), and
// whether the client's "Open Link in Browser" is offered for the link.
struct ContextMenuPlan {
  std::vector<bool> keep;
  bool open_link_in_browser = false;
  bool operator==(const ContextMenuPlan&) const = default;
};

class MenuEvents {
 public:
  virtual ~MenuEvents() = default;
  virtual void on_menu_event(const std::string& id) = 0;  // an item of the client's menu was chosen
  // Which items a context menu of the page shows; asked before it opens.
  virtual ContextMenuPlan plan_context_menu(PageId page, const ContextMenuRequest& request) = 0;
};

class MenuHost {
 public:
  virtual ~MenuHost() = default;
  // Pops a menu up at a point of the main window, in logical pixels from its content's top-left.
  virtual Status popup_menu(const Menu& menu, double x, double y) = 0;
};

}  // namespace tovanu::webview
