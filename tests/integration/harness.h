#pragma once
// Runs the real client (composition root and WebKitGTK backend) inside a test, on a temporary
// data directory, with the GLib main loop pumped by the test itself.
#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/app.h"
#include "unit/temp_dir.h"
#include "webview/gtk/backend.h"

namespace tovanu::testing {

// Forwards to the real backend, but records what would leave the client: URLs handed to the
// system opener, window operations and menus.
class RecordingHost : public webview::Host {
 public:
  explicit RecordingHost(webview::gtk::Backend& real) : real_(real) {}
  std::vector<std::string> opened;
  std::vector<webview::WindowOp> window_ops;
  std::optional<webview::Menu> last_menu;
  double menu_x = -1, menu_y = -1;

  Status create_window(const webview::WindowDefinition& d) override { return real_.create_window(d); }
  bool has_window() const override { return real_.has_window(); }
  Status set_title(const std::string& t) override { return real_.set_title(t); }
  Status window_op(webview::WindowOp op) override {
    window_ops.push_back(op);
    if (op == webview::WindowOp::start_drag || op == webview::WindowOp::close) return {};
    return real_.window_op(op);
  }
  Status create_page(const std::string& l, const std::string& u) override { return real_.create_page(l, u); }
  bool has_page(const std::string& l) const override { return real_.has_page(l); }
  Status show_page(const std::string& l) override { return real_.show_page(l); }
  Status hide_page(const std::string& l) override { return real_.hide_page(l); }
  Status focus_page(const std::string& l) override { return real_.focus_page(l); }
  Status reload_page(const std::string& l) override { return real_.reload_page(l); }
  Status load_url(const std::string& l, const std::string& u) override { return real_.load_url(l, u); }
  Status close_page(const std::string& l) override { return real_.close_page(l); }
  std::optional<std::string> page_url(const std::string& l) const override { return real_.page_url(l); }
  Status popup_menu(const webview::Menu& m, double x, double y) override {
    last_menu = m;
    menu_x = x;
    menu_y = y;
    return real_.popup_menu(m, x, y);
  }
  Status open_uri(const std::string& uri) override {
    opened.push_back(uri);
    return {};
  }
  void read_cookies(const std::string& url, std::function<void(std::optional<std::vector<webview::Cookie>>)> done) override {
    real_.read_cookies(url, std::move(done));
  }
  bool post(std::function<void()> work) override { return real_.post(std::move(work)); }

 private:
  webview::gtk::Backend& real_;
};

class ClientHarness {
 public:
  explicit ClientHarness(const std::optional<std::string>& stored_json = std::nullopt)
      : store_((dir_ / "data") / "servers.json") {
    if (stored_json) write_file((dir_ / "data") / "servers.json", *stored_json);
    auto created = webview::gtk::Backend::create({dir_ / "data", dir_ / "cache"}, app_);
    if (!created) throw std::runtime_error(created.error());
    backend_ = std::move(*created);
    host_ = std::make_unique<RecordingHost>(*backend_);
    http::Settings http;
    http.timeout = std::chrono::milliseconds(3000);
    app_.attach(*host_, http);
  }

  ~ClientHarness() {
    // Let answers in flight land, end as the client ends, then let the workers finish before the
    // window and the backend go: a task waiting for the main thread learns that it has gone.
    pump_for(std::chrono::milliseconds(100));
    app_.on_exit();
    backend_->end();
    runtime_.reset();
  }

  app::App& app() { return app_; }
  app::Context& ctx() { return app_.context(); }
  RecordingHost& host() { return *host_; }
  webview::gtk::Backend& backend() { return *backend_; }
  const TempDir& dir() const { return dir_; }
  std::filesystem::path store_path() const { return (dir_ / "data") / "servers.json"; }

  template <class Pred>
  bool pump_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  void pump_for(std::chrono::milliseconds span) {
    auto until = std::chrono::steady_clock::now() + span;
    pump_until([&] { return std::chrono::steady_clock::now() >= until; }, span + std::chrono::seconds(1));
  }

  // Evaluates an async function body in a page; the result as parsed JSON.
  nlohmann::json js(const std::string& label, const std::string& body) {
    std::optional<Result<std::string>> answer;
    backend_->run_javascript(label, body, [&](Result<std::string> r) { answer = std::move(r); });
    if (!pump_until([&] { return answer.has_value(); })) throw std::runtime_error("javascript timed out: " + body);
    if (!*answer) throw std::runtime_error("javascript failed: " + answer->error());
    return nlohmann::json::parse(**answer);
  }

  // Waits until the page has loaded a document with the bridge in place.
  bool wait_loaded(const std::string& label, const std::string& url_prefix = "") {
    return pump_until([&] {
      auto url = backend_->page_url(label);
      if (!url || url->rfind(url_prefix, 0) != 0) return false;
      std::optional<Result<std::string>> answer;
      // The view reports the URL it was asked for at once; the document tells what has loaded.
      backend_->run_javascript(label, "return document.readyState === 'complete' ? location.href : ''",
                               [&](Result<std::string> r) { answer = std::move(r); });
      pump_until([&] { return answer.has_value(); }, std::chrono::seconds(5));
      if (!answer || !*answer) return false;
      auto href = nlohmann::json::parse(**answer, nullptr, false);
      return href.is_string() && !href.get<std::string>().empty() && href.get<std::string>().rfind(url_prefix, 0) == 0;
    });
  }

  // Calls __HOST__.invoke in a page: {"ok": result} or {"err": text}.
  nlohmann::json invoke(const std::string& label, const std::string& name, const std::string& args_js = "undefined") {
    return js(label, "try { return {ok: await window.__HOST__.invoke(" + nlohmann::json(name).dump() + ", " + args_js +
                         ")}; } catch (e) { return {err: e}; }");
  }

 private:
  TempDir dir_;
  std::unique_ptr<app::Runtime> runtime_ = std::make_unique<app::Runtime>(4);
  servers::Store store_;
  app::App app_{*runtime_, store_};
  std::unique_ptr<webview::gtk::Backend> backend_;
  std::unique_ptr<RecordingHost> host_;
};

}  // namespace tovanu::testing
