#include "servers/server_list.h"

#include <algorithm>

#include "url/origin.h"
#include "util/log.h"

namespace tovanu::servers {

using nlohmann::json;

json to_json(const Server& server) {
  json out = json::object();
  out["origin"] = server.origin;
  out["title"] = server.title;
  if (server.last_url) out["last_url"] = *server.last_url;
  return out;
}

json to_json(const ServerList& list) {
  json servers = json::array();
  for (const auto& server : list.servers) servers.push_back(to_json(server));
  json out = json::object();
  out["servers"] = std::move(servers);
  out["current"] = list.current ? json(*list.current) : json(nullptr);
  return out;
}

std::optional<Server> server_from_json(const json& value) {
  if (!value.is_object()) return std::nullopt;
  auto origin = value.find("origin");
  auto title = value.find("title");
  if (origin == value.end() || !origin->is_string()) return std::nullopt;
  if (title == value.end() || !title->is_string()) return std::nullopt;
  Server server{origin->get<std::string>(), title->get<std::string>(), std::nullopt};
  auto last = value.find("last_url");
  if (last != value.end() && !last->is_null()) {
    if (!last->is_string()) return std::nullopt;
    server.last_url = last->get<std::string>();
  }
  return server;
}

std::string not_listed_message(const std::string& origin) { return origin + " is not in the server list."; }

ServerList load_server_list(Store& store) {
  ServerList list;
  if (!store.open()) return list;
  auto servers = store.get("servers");
  if (!servers) return list;
  bool readable = servers->is_array();
  if (readable) {
    for (const auto& item : *servers) {
      auto server = server_from_json(item);
      if (!server) {
        readable = false;
        break;
      }
      list.servers.push_back(std::move(*server));
    }
  }
  if (!readable) {
    // One bad record discards the whole stored list; keep the bytes so nothing is lost for good.
    list.servers.clear();
    store.keep_unreadable_file();
    return list;
  }
  auto current = store.get("current");
  if (current && current->is_string()) {
    auto origin = current->get<std::string>();
    bool listed = std::any_of(list.servers.begin(), list.servers.end(),
                              [&](const Server& s) { return s.origin == origin; });
    if (listed) list.current = origin;
  }
  return list;
}

Status save_server_list(Store& store, const ServerList& snapshot) {
  if (auto opened = store.open(); !opened) return opened;
  auto whole = to_json(snapshot);
  store.set("servers", whole["servers"]);
  store.set("current", whole["current"]);
  return store.save();
}

AppState::AppState(Store& store, ServerList initial) : store_(store), list_(std::move(initial)) {}

ServerList AppState::list() const {
  std::lock_guard lock(mutex_);
  return list_;
}

std::size_t AppState::count() const {
  std::lock_guard lock(mutex_);
  return list_.servers.size();
}

bool AppState::contains(const std::string& origin) const { return find(origin).has_value(); }

std::optional<Server> AppState::find(const std::string& origin) const {
  std::lock_guard lock(mutex_);
  for (const auto& server : list_.servers)
    if (server.origin == origin) return server;
  return std::nullopt;
}

Result<ServerList> AppState::add(const std::string& origin, const std::string& title) {
  ServerList snapshot;
  {
    std::lock_guard lock(mutex_);
    auto& servers = list_.servers;
    bool listed = std::any_of(servers.begin(), servers.end(), [&](const Server& s) { return s.origin == origin; });
    if (!listed) servers.push_back(Server{origin, title, std::nullopt});
    list_.current = origin;
    snapshot = list_;
  }
  if (auto saved = save_server_list(store_, snapshot); !saved) return fail(saved.error());
  return snapshot;
}

Result<ServerList> AppState::remove(const std::string& origin) {
  ServerList snapshot;
  {
    std::lock_guard lock(mutex_);
    auto& servers = list_.servers;
    auto it = std::find_if(servers.begin(), servers.end(), [&](const Server& s) { return s.origin == origin; });
    if (it != servers.end()) {
      auto index = static_cast<std::size_t>(it - servers.begin());
      servers.erase(it);
      if (list_.current == origin) {
        if (servers.empty())
          list_.current.reset();
        else
          list_.current = servers[std::min(index, servers.size() - 1)].origin;
      }
    }
    snapshot = list_;
  }
  if (auto saved = save_server_list(store_, snapshot); !saved) return fail(saved.error());
  return snapshot;
}

Result<bool> AppState::select(const std::string& origin) {
  ServerList snapshot;
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    for (const auto& server : list_.servers)
      if (server.origin == origin) found = true;
    if (found) list_.current = origin;
    snapshot = list_;
  }
  if (auto saved = save_server_list(store_, snapshot); !saved) return fail(saved.error());
  return found;
}

bool AppState::record_locked(const std::string& url) {
  auto origin = url::origin_of(url);
  if (!origin) return false;
  for (auto& server : list_.servers) {
    if (server.origin == *origin) {
      server.last_url = url;
      return true;
    }
  }
  return false;
}

void AppState::record_last_page(const std::string& url) {
  ServerList snapshot;
  {
    std::lock_guard lock(mutex_);
    record_locked(url);
    snapshot = list_;
  }
  if (auto saved = save_server_list(store_, snapshot); !saved) log_line("cannot save the last page: " + saved.error());
}

void AppState::record_last_pages(const std::vector<std::string>& urls) {
  ServerList snapshot;
  {
    std::lock_guard lock(mutex_);
    for (const auto& url : urls) record_locked(url);
    snapshot = list_;
  }
  if (auto saved = save_server_list(store_, snapshot); !saved) log_line("cannot save the last pages: " + saved.error());
}

}  // namespace tovanu::servers
