// SPDX-License-Identifier: GPL-3.0-or-later
#include "pages/zoom.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "util/i18n.h"
#include "util/log.h"

namespace tovanu::pages {
namespace {

// The steps browsers built on the engine use, within the client's range.
constexpr std::array<double, 13> STEPS{0.5, 0.67, 0.8, 0.9, 1.0, 1.1, 1.2, 1.33, 1.5, 1.7, 2.0, 2.4, 3.0};
constexpr double SAME = 0.005;  // levels this close are one step (1.33 and 4/3)

}  // namespace

double valid_zoom(double level) {
  if (!std::isfinite(level)) return ZOOM_DEFAULT;
  return std::clamp(level, ZOOM_MIN, ZOOM_MAX);
}

std::string zoom_text(double level) {
  // TRANSLATORS: the zoom level shown over the page, in percent ("120 %").
  return fill(_("{percent} %"), {{"percent", std::to_string(static_cast<int>(std::lround(valid_zoom(level) * 100)))}});
}

double zoom_step(double level, int direction) {
  level = valid_zoom(level);
  if (direction > 0) {
    for (double step : STEPS)
      if (step > level + SAME) return step;
    return STEPS.back();
  }
  if (direction < 0) {
    for (auto it = STEPS.rbegin(); it != STEPS.rend(); ++it)
      if (*it < level - SAME) return *it;
    return STEPS.front();
  }
  return ZOOM_DEFAULT;
}

Zoom::Zoom(webview::PageHost& host, servers::Registry& registry, PageManager& pages, MainLoop& loop)
    : host_(host), registry_(registry), pages_(pages), loop_(loop) {}

double Zoom::level(webview::PageId page) const {
  if (pages_.start_page() == page) return start_level_;
  auto origin = pages_.origin_of(page);
  if (!origin) return ZOOM_DEFAULT;
  auto server = registry_.find(origin->str());
  return server && server->zoom ? valid_zoom(*server->zoom) : ZOOM_DEFAULT;
}

void Zoom::set(webview::PageId page, double level) {
  level = valid_zoom(level);
  if (pages_.start_page() == page) {
    start_level_ = level;
  } else if (auto origin = pages_.origin_of(page)) {
    std::optional<double> kept;
    if (std::abs(level - ZOOM_DEFAULT) > SAME) kept = level;
    registry_.set_zoom(origin->str(), kept);
  } else {
    return;
  }
  if (auto set = host_.set_zoom(page, level); !set) log_line("cannot zoom: " + set.error());
}

void Zoom::step(webview::PageId page, int direction) {
  set(page, zoom_step(level(page), direction));
  indicate(page);
}

void Zoom::scroll(webview::PageId page, double steps) {
  if (!std::isfinite(steps)) return;
  // A change of direction starts afresh, so a reversed gesture answers at once.
  if (scrolled_ * steps < 0) scrolled_ = 0;
  scrolled_ += steps;
  // The whole steps are taken at once and the fraction waits for more. Past the number of steps
  // the range holds, more change nothing, so a huge delta costs no more than a long gesture.
  const double whole = std::trunc(scrolled_);
  if (whole == 0) return;
  scrolled_ -= whole;
  const int direction = whole > 0 ? -1 : 1;  // towards the user is out
  const auto count = static_cast<int>(std::min(std::abs(whole), static_cast<double>(STEPS.size())));
  double target = level(page);
  for (int i = 0; i < count; ++i) target = zoom_step(target, direction);
  set(page, target);
  indicate(page);
}

void Zoom::indicate(webview::PageId page) {
  if (!pages_.find(page)) return;
  // Held at either end the level is shown all the same: it tells the user that is as far as it goes.
  if (auto shown = host_.set_zoom_indicator(zoom_text(level(page))); !shown) {
    log_line("cannot show the zoom level: " + shown.error());
    return;
  }
  indicator_ = Timer(loop_, ZOOM_INDICATOR_TIME, [this] {
    if (auto hidden = host_.set_zoom_indicator(std::nullopt); !hidden)
      log_line("cannot hide the zoom level: " + hidden.error());
  });
}

void Zoom::apply(webview::PageId page) {
  if (!pages_.find(page)) return;
  if (auto set = host_.set_zoom(page, level(page)); !set) log_line("cannot zoom: " + set.error());
}

}  // namespace tovanu::pages
