#pragma once
// The remembered servers, in the order they were added, and the current one.
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "servers/store.h"
#include "util/result.h"

namespace tovanu::servers {

struct Server {
  std::string origin;
  std::string title;
  std::optional<std::string> last_url;
  bool operator==(const Server&) const = default;
};

struct ServerList {
  std::vector<Server> servers;
  std::optional<std::string> current;
  bool operator==(const ServerList&) const = default;
};

nlohmann::json to_json(const Server& server);
nlohmann::json to_json(const ServerList& list);  // {"servers": [...], "current": origin or null}
std::optional<Server> server_from_json(const nlohmann::json& value);

std::string not_listed_message(const std::string& origin);  // "{} is not in the server list."

// Reads the list from the store; never fails: anything unreadable gives an empty list.
ServerList load_server_list(Store& store);
Status save_server_list(Store& store, const ServerList& snapshot);

// The managed server registry. Every change locks, changes memory, copies, unlocks, then saves.
class AppState {
 public:
  AppState(Store& store, ServerList initial);

  ServerList list() const;
  std::size_t count() const;
  bool contains(const std::string& origin) const;
  std::optional<Server> find(const std::string& origin) const;

  Result<ServerList> add(const std::string& origin, const std::string& title);
  Result<ServerList> remove(const std::string& origin);
  Result<bool> select(const std::string& origin);
  void record_last_page(const std::string& url);
  void record_last_pages(const std::vector<std::string>& urls);

 private:
  bool record_locked(const std::string& url);

  Store& store_;
  mutable std::mutex mutex_;
  ServerList list_;
};

}  // namespace tovanu::servers
