// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/window_state.h"

#include <glib.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "util/file.h"
#include "util/log.h"

namespace tovanu::app {
namespace {

using nlohmann::json;

// Larger than any screen, small enough that sums of them never overflow.
constexpr int LIMIT = 100'000;

std::optional<int> integer(const json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_number_integer()) return std::nullopt;
  auto value = it->get<std::int64_t>();
  if (value < -LIMIT || value > LIMIT) return std::nullopt;
  return static_cast<int>(value);
}

// The right and bottom edges are outside: an area at x 0 with width 1920 holds 1919 but not 1920,
// so a point on the seam of two adjoining monitors belongs to one of them.
bool contains(const webview::Rect& area, int x, int y) {
  return x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height;
}

}  // namespace

std::string window_state_text(const webview::WindowGeometry& geometry) {
  json out{{"width", geometry.width}, {"height", geometry.height}, {"maximized", geometry.maximized}};
  // A place is written whole or not at all, which matches how parse_window_state reads it.
  if (geometry.x && geometry.y) {
    out["x"] = *geometry.x;
    out["y"] = *geometry.y;
  }
  return out.dump() + "\n";
}

std::optional<webview::WindowGeometry> parse_window_state(std::string_view bytes) {
  // With exceptions turned off, malformed text parses to a discarded value, which the object check
  // below refuses along with arrays and plain values.
  json in = json::parse(bytes, nullptr, false);
  if (!in.is_object()) return std::nullopt;
  webview::WindowGeometry geometry;
  auto width = integer(in, "width"), height = integer(in, "height");
  if (!width || !height || *width <= 0 || *height <= 0) return std::nullopt;
  geometry.width = *width;
  geometry.height = *height;
  auto x = integer(in, "x"), y = integer(in, "y");
  // A lone coordinate is dropped, but the size is still used: only a bad width or height refuses
  // the whole state.
  if (x && y) {
    geometry.x = x;
    geometry.y = y;
  }
  if (auto maximized = in.find("maximized"); maximized != in.end() && maximized->is_boolean())
    geometry.maximized = maximized->get<bool>();
  return geometry;
}

webview::WindowDefinition fit_window(webview::WindowDefinition definition,
                                     const std::optional<webview::WindowGeometry>& saved,
                                     const std::vector<webview::Rect>& work_areas) {
  // The saved place replaces the definition's even when it is empty. The minimum size still comes
  // from the definition.
  if (saved) {
    definition.width = saved->width;
    definition.height = saved->height;
    definition.x = saved->x;
    definition.y = saved->y;
    definition.maximized = saved->maximized;
  }
  std::vector<webview::Rect> areas;
  // Empty areas are left out because the clamps below need an upper bound of at least 1.
  std::ranges::copy_if(work_areas, std::back_inserter(areas),
                       [](const webview::Rect& a) { return a.width > 0 && a.height > 0; });
  if (areas.empty()) return definition;

  // The monitor under the middle of the window's top edge (what the user grabs); the first one
  // when the window has no place or its place is on no monitor now.
  const webview::Rect* area = &areas.front();
  bool placed = false;
  if (definition.x && definition.y) {
    // The top edge's middle is tried along with its left corner. At x 1800 and width 900 the
    // middle is 2250, off a 1920 wide monitor, yet the corner still finds it.
    int probe_x = *definition.x + std::clamp(definition.width, 1, LIMIT) / 2;
    for (const auto& candidate : areas)
      if (contains(candidate, probe_x, *definition.y) || contains(candidate, *definition.x, *definition.y)) {
        area = &candidate;
        placed = true;
        break;
      }
  }
  // The order matters: the minimum is cut to the area before the size is raised to it, so the size
  // never exceeds the area and the place clamps below get a valid range.
  definition.width = std::clamp(definition.width, 1, area->width);
  definition.height = std::clamp(definition.height, 1, area->height);
  definition.min_width = std::clamp(definition.min_width, 0, area->width);
  definition.min_height = std::clamp(definition.min_height, 0, area->height);
  definition.width = std::max(definition.width, definition.min_width);
  definition.height = std::max(definition.height, definition.min_height);
  if (placed) {
    // With an area from 0 to 1920 and a width of 900, a saved x of 1800 becomes 1020.
    definition.x = std::clamp(*definition.x, area->x, area->x + area->width - definition.width);
    definition.y = std::clamp(*definition.y, area->y, area->y + area->height - definition.height);
  } else if (definition.x || definition.y) {
    definition.x.reset();
    definition.y.reset();
  }
  return definition;
}

WindowStateFile::WindowStateFile(std::filesystem::path file) : file_(std::move(file)) {}

std::optional<webview::WindowGeometry> WindowStateFile::load() const {
  auto bytes = read_small_file(file_, WINDOW_STATE_MAX_BYTES);
  if (!bytes) {
    using Kind = FileRefusal::Kind;
    // Only these two refusals are logged; other read failures return nullopt silently.
    if (bytes.error().kind == Kind::not_regular || bytes.error().kind == Kind::too_large)
      log_line("ignored the window state in " + file_.string() + ": " + bytes.error().text);
    return std::nullopt;
  }
  auto geometry = parse_window_state(*bytes);
  if (!geometry) log_line("ignored an unreadable window state in " + file_.string());
  return geometry;
}

void WindowStateFile::save(const webview::WindowGeometry& geometry) {
  // The job owns copies of the path and the finished text, so the writer's thread reads neither
  // this object nor the caller's geometry.
  writer_.submit(
      [file = file_, text = window_state_text(geometry)]() -> Status {
        g_mkdir_with_parents(file.parent_path().c_str(), 0700);
        auto written = write_file_atomically(file, text);
        if (!written) log_line("cannot save the window state: " + written.error());
        return written;
      },
      ++version_);
}

void WindowStateFile::flush() {
  // Version 0 means that nothing was ever submitted, so there is nothing to wait for.
  if (version_ != 0) writer_.wait(version_);
}

}  // namespace tovanu::app
