#include "http/client.h"

#include <curl/curl.h>

#include <memory>

#include "http/utf8.h"

namespace tovanu::http {

namespace {

// curl_global_init once per process, before the first handle; a function-local static makes
// concurrent first requests safe.
bool curl_ready() {
  static const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
  return code == CURLE_OK;
}

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Sink {
  std::string bytes;
  std::size_t limit = 0;
  bool too_large = false;
};

size_t write_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t length = size * count;
  if (length > sink->limit - sink->bytes.size()) {
    sink->too_large = true;
    return 0;  // anything but `length` aborts the transfer
  }
  sink->bytes.append(data, length);
  return length;
}

// A control character (CR and LF above all) would end the header line early and let the value
// add headers of its own.
bool is_header_value(const std::string& value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

}  // namespace

Result<Response> get(const std::string& url, const Settings& settings,
                     const std::optional<std::string>& bearer_token) {
  if (!curl_ready()) return fail("cannot initialise libcurl");
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) return fail("cannot create a libcurl handle");
  CURL* curl = handle.get();

  char error_text[CURL_ERROR_SIZE] = {};
  Sink sink;
  sink.limit = settings.max_body;

  // Each option is set on a fresh handle: no shared connection cache, no cookie engine (never
  // enabled), curl's default certificate store and proxy variables, and no User-Agent (curl sends
  // none unless told to).
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // requests run on worker threads
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, settings.max_redirects);
  // Off is curl's default, stated here because the bearer token must never follow a redirect to
  // another host or port.
  curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);

  std::unique_ptr<curl_slist, ListDeleter> headers;
  if (bearer_token) {
    if (!is_header_value(*bearer_token)) return fail("the bearer token is not a valid header value");
    const std::string line = "Authorization: Bearer " + *bearer_token;
    headers.reset(curl_slist_append(nullptr, line.c_str()));
    if (!headers) return fail("cannot set up the request headers");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  }

  const CURLcode code = curl_easy_perform(curl);
  if (sink.too_large) {
    return fail("the response body is larger than " + std::to_string(settings.max_body) + " bytes");
  }
  if (code != CURLE_OK) {
    return fail(error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code)));
  }

  Response response;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
  char* effective = nullptr;
  if (curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr) {
    response.final_url = effective;
  } else {
    response.final_url = url;
  }
  response.body = decode_utf8_lossy(sink.bytes);
  return response;
}

}  // namespace tovanu::http
