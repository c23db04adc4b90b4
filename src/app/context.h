#pragma once
// The application context handed to every operation: managed state, the window host, the runtime.
#include <functional>
#include <memory>
#include <string>

#include "app/runtime.h"
#include "http/client.h"
#include "pages/pages.h"
#include "servers/server_list.h"
#include "servers/store.h"
#include "webview/host.h"

namespace tovanu::app {

struct Context {
  webview::Host& host;
  Runtime& runtime;
  servers::Store& store;
  std::string start_url;  // index.html on the asset origin
  http::Settings http{};
  std::function<pages::Clock::time_point()> now = [] { return pages::Clock::now(); };

  // Put under management by the setup step; absent before it.
  std::unique_ptr<servers::AppState> state{};
  std::unique_ptr<pages::Pages> pages{};
};

}  // namespace tovanu::app
