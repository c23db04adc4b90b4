// Placeholder until the URL parser lands.
#include "url/origin.h"
namespace tovanu::url {
Result<ParsedUrl> parse(std::string_view) { return fail("not implemented"); }
std::optional<std::string> origin_of(std::string_view) { return std::nullopt; }
std::string host_of_origin(std::string_view origin) {
  auto at = origin.find("://");
  return std::string(at == std::string_view::npos ? origin : origin.substr(at + 3));
}
}  // namespace tovanu::url
