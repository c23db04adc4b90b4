#include "pages/maintenance.h"

#include <utility>
#include <vector>

#include "app/context.h"
#include "pages/pages.h"
#include "util/log.h"

namespace tovanu::pages {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

void close_idle_pages(app::Context& ctx) {
  if (!ctx.pages) return;
  std::vector<std::pair<std::string, std::string>> idle;  // origin, label
  {
    std::lock_guard lock(ctx.pages->mutex);
    auto now = ctx.now();
    auto& pages = ctx.pages->pages;
    for (auto it = pages.begin(); it != pages.end();) {
      const auto& since = it->second.hidden_since;
      if (since && now - *since >= PAGE_IDLE_LIMIT) {
        idle.emplace_back(it->first, it->second.label);
        it = pages.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (const auto& [origin, label] : idle) {
    if (!ctx.host.has_page(label)) continue;
    // Record where the user was, so that reopening the server lands there again.
    save_last_page(ctx, label);
    if (auto closed = ctx.host.close_page(label); !closed)
      log_line("cannot close the idle page of " + origin + ": " + closed.error());
  }
}

std::optional<std::string> read_toolbar_build(std::string_view text) {
  constexpr std::string_view key = "\"toolbarBuild\"";
  auto at = text.find(key);
  if (at == std::string_view::npos) return std::nullopt;
  auto pos = at + key.size();
  auto skip_space = [&] {
    while (pos < text.size() && is_space(text[pos])) ++pos;
  };
  skip_space();
  if (pos >= text.size() || text[pos] != ':') return std::nullopt;
  ++pos;
  skip_space();
  if (pos >= text.size() || text[pos] != '"') return std::nullopt;
  ++pos;
  auto end = text.find('"', pos);
  if (end == std::string_view::npos || end == pos) return std::nullopt;
  return std::string(text.substr(pos, end - pos));
}

void apply_page_build(app::Context& ctx, const std::string& origin, const std::string& build) {
  if (!ctx.pages) return;
  std::optional<std::string> reload_label;
  {
    std::lock_guard lock(ctx.pages->mutex);
    auto it = ctx.pages->pages.find(origin);
    if (it == ctx.pages->pages.end()) return;
    auto& page = it->second;
    if (page.build == build) return;
    bool first = !page.build.has_value();
    page.build = build;
    // The first reading is the build the page was loaded from.
    if (first) return;
    if (page.hidden_since)
      reload_label = page.label;
    else
      page.reload_pending = true;  // never under the user's eyes; hide_front_page reloads it
  }
  if (reload_label) {
    if (auto reloaded = ctx.host.reload_page(*reload_label); !reloaded)
      log_line("cannot reload the page of " + origin + ": " + reloaded.error());
  }
}

std::optional<std::string> fetch_page_build(const std::string& origin, const http::Settings& settings) {
  auto response = http::get(origin + "/", settings);
  if (!response || response->status < 200 || response->status > 299) return std::nullopt;
  return read_toolbar_build(response->body);
}

void check_page_build(app::Context& ctx, const std::string& origin) {
  auto build = fetch_page_build(origin, ctx.http);
  if (!build) return;
  // Failing to reach the main thread means the client is closing; nothing is left to reload.
  (void)app::run_on_main(ctx.host, [&]() -> Status {
    apply_page_build(ctx, origin, *build);
    return {};
  });
}

Maintenance::Maintenance(app::Context& ctx, std::chrono::milliseconds period) : ctx_(ctx), period_(period) {}

Maintenance::~Maintenance() { stop(); }

void Maintenance::start() {
  if (task_.valid()) return;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = false;
  }
  task_ = ctx_.runtime.spawn_thread([this] { run(); });
}

void Maintenance::stop() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  if (!task_.valid()) return;
  try {
    task_.get();
  } catch (...) {
    // A failed tick already ended the task; stopping (often from a destructor) must not throw.
  }
}

std::uint64_t Maintenance::ticks() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->ticks;
}

bool Maintenance::stopping() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->stopping;
}

void Maintenance::run() {
  for (;;) {
    {
      // The pause starts after the previous tick's work, and stop() cuts it short.
      std::unique_lock lock(shared_->mutex);
      if (shared_->wake.wait_for(lock, period_, [this] { return shared_->stopping; })) return;
    }
    tick();
  }
}

void Maintenance::tick() {
  app::Context& ctx = ctx_;
  on_main([&ctx] { close_idle_pages(ctx); });
  std::uint64_t tick;
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->stopping) return;
    tick = ++shared_->ticks;
  }
  if (tick % BUILD_CHECK_EVERY != 0 || !ctx.pages) return;

  std::vector<std::string> origins;
  {
    std::lock_guard lock(ctx.pages->mutex);
    for (const auto& [origin, page] : ctx.pages->pages) origins.push_back(origin);
  }
  // One check after another, so a long list never floods the servers or the pool.
  for (const auto& origin : origins) {
    if (stopping()) return;
    auto build = fetch_page_build(origin, ctx.http);
    if (!build) continue;
    on_main([&ctx, origin, build = std::move(*build)] { apply_page_build(ctx, origin, build); });
  }
}

void Maintenance::on_main(std::function<void()> work) {
  // Marks the work finished when the posted closure is destroyed: after it ran, or when the main
  // loop dropped it unrun.
  struct Finished {
    std::shared_ptr<Shared> shared;
    std::shared_ptr<bool> done;
    ~Finished() {
      {
        std::lock_guard lock(shared->mutex);
        *done = true;
      }
      shared->wake.notify_all();
    }
  };
  auto done = std::make_shared<bool>(false);
  std::shared_ptr<Finished> finished(new Finished{shared_, done});
  bool posted = ctx_.host.post([finished, work = std::move(work)] {
    {
      // After stop() the context may be going away; leave it alone.
      std::lock_guard lock(finished->shared->mutex);
      if (finished->shared->stopping) return;
    }
    work();
  });
  finished.reset();
  if (!posted) return;
  std::unique_lock lock(shared_->mutex);
  shared_->wake.wait(lock, [&] { return *done || shared_->stopping; });
}

}  // namespace tovanu::pages
