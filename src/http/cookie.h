// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A cookie as the client reads it from the shared data store.
#include <string>

namespace tovanu::http {

struct Cookie {
  std::string name;
  std::string value;
  std::string domain;     // as stored: "example.org", or ".example.org" for a domain cookie
  bool host_only = true;  // set without a Domain attribute: sent to exactly the host that set it
};

}  // namespace tovanu::http
