// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A remembered server and the list of them, and their JSON form (the store's records and the
// result of list_servers alike).
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovanu::servers {

struct Server {
  // The origin's serialisation as servers.json holds it, kept as text: a hand-edited record may
  // hold text that is no origin, and stays listed, switchable, removable and written back as it
  // came. The parts that act on a server's pages parse it once (url::Origin::parse).
  std::string origin;
  std::string title;
  std::optional<std::string> last_url{};
  // The page zoom the user chose for the server; none: the engine's default (100 %).
  std::optional<double> zoom{};
  // Whether the server's pages may show desktop notifications; the user turns it off per server.
  bool notifications = true;
  // Keys of the server's record in servers.json that this version does not know (a later
  // version's settings), as their compact JSON text: written back as they came.
  std::map<std::string, std::string> other_keys{};
  bool operator==(const Server&) const = default;
};

struct ServerList {
  std::vector<Server> servers;  // in the user's order: added at the end, then arranged
  std::optional<std::string> current;
  bool operator==(const ServerList&) const = default;
};

nlohmann::json to_json(const Server& server);    // last_url left out when there is none
nlohmann::json to_json(const ServerList& list);  // {"servers": [...], "current": origin or null}

}  // namespace tovanu::servers
