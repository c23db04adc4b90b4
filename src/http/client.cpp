// SPDX-License-Identifier: GPL-3.0-or-later
#include "http/client.h"

#include <libsoup/soup.h>

#include <atomic>
#include <unordered_map>
#include <utility>

#include "http/utf8.h"
#include "url/origin.h"
#include "util/gobject.h"

namespace tovanu::http {

namespace {

constexpr auto URI_FLAGS = static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS);

// Bodies are read in pieces of this size, so the limit stops a body within one piece past it.
// (Not smaller near the limit: libsoup's chunked decoder needs room for a chunk's size line.)
constexpr std::size_t READ_PIECE = 64 * 1024;

// A control character (CR and LF above all) would end the header line early and let the value
// add headers of its own.
bool is_header_value(const std::string& value) {
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// The URI as a request target: http or https with a host, without its fragment, with a path.
// Null for anything else.
UriPtr web_uri(GUri* uri) {
  const char* scheme = g_uri_get_scheme(uri);
  const char* host = g_uri_get_host(uri);
  if (scheme == nullptr || (g_ascii_strcasecmp(scheme, "http") != 0 && g_ascii_strcasecmp(scheme, "https") != 0))
    return nullptr;
  if (host == nullptr || *host == '\0') return nullptr;
  const char* path = g_uri_get_path(uri);
  const bool no_path = path == nullptr || *path == '\0';
  return UriPtr(soup_uri_copy(uri, SOUP_URI_FRAGMENT, nullptr, SOUP_URI_PATH, no_path ? "/" : path, SOUP_URI_NONE));
}

std::string to_string(GUri* uri) {
  GCharPtr text(g_uri_to_string(uri));
  return text ? text.get() : "";
}

bool is_redirect(long status) {
  return status == 300 || status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool wants_body(BodyFor body_for, long status) {
  switch (body_for) {
    case BodyFor::status_200: return status == 200;
    case BodyFor::any_2xx: return status >= 200 && status <= 299;
    case BodyFor::any_status: return true;
  }
  return true;
}

std::string too_large(std::size_t limit) {
  return "the response body is larger than " + std::to_string(limit) + " bytes";
}

// Lets go of a response body that was not read to its end without waiting for the rest of it.
// Dropping the last reference would close the stream synchronously, and libsoup's close reads
// what is left of the body first: a huge or stalled body would hold up the main thread. An
// asynchronous close whose cancellable is already cancelled ends at once and leaves the stream
// closed; the session, aborted by then, has closed its connection.
void discard(GRef<GInputStream> stream) {
  if (!stream || g_input_stream_is_closed(stream.get())) return;
  auto cancelled = GRef<GCancellable>::adopt(g_cancellable_new());
  g_cancellable_cancel(cancelled.get());
  g_input_stream_close_async(
      stream.get(), G_PRIORITY_DEFAULT, cancelled.get(),
      [](GObject* source, GAsyncResult* result, gpointer) {
        g_input_stream_close_finish(G_INPUT_STREAM(source), result, nullptr);
      },
      nullptr);
  // The close holds its own reference on the stream until it has finished.
}

}  // namespace

struct Client::State {
  MainLoop* loop = nullptr;
  // Ended and made anew by cancel_all: what was handed to the loop before finds it gone.
  std::unique_ptr<Alive> alive = std::make_unique<Alive>();
  Settings settings;
  std::uint64_t next_id = 0;
  std::unordered_map<std::uint64_t, std::shared_ptr<Exchange>> live;
};

// One request from start to delivery. Pending GIO calls and sources keep it alive; it reaches the
// client only through a weak reference, and once finished it delivers nothing more.
struct Client::Exchange : std::enable_shared_from_this<Exchange> {
  std::weak_ptr<State> owner;
  MainLoop* loop = nullptr;
  std::uint64_t id = 0;
  Request request;
  std::size_t max_body = 0;
  Settings settings;
  Done done;
  bool finished = false;

  GRef<GCancellable> cancellable;
  GRef<SoupSession> session;
  std::optional<url::Origin> first_origin;  // the bearer token goes to it only
  UriPtr uri;                               // the URL asked now
  GRef<SoupMessage> message;
  GRef<GInputStream> stream;
  long redirects = 0;
  long status = 0;
  std::string body;
  Timer deadline;

  // Keeps the exchange alive for the length of one GIO call.
  struct Hold {
    std::shared_ptr<Exchange> exchange;
  };

  void start();
  // Runs `then` on the main loop after the current callback, unless finished by then.
  void later(std::function<void(Exchange&)> then);
  // Runs `work` on a worker thread, then `then` on the main loop unless finished by then.
  void in_worker(std::function<void()> work, std::function<void(Exchange&)> then);
  void send();
  void on_sent(GRef<GInputStream> answer, GError* error);
  void read_more();
  void on_read(BytesPtr bytes, GError* error);
  void finish(Result<Response> result);
  void cancel();
  void release();
  void end_network();
};

void Client::Exchange::start() {
  if (request.bearer_token && !is_header_value(*request.bearer_token)) {
    return later([](Exchange& self) { self.finish(fail("the bearer token is not a valid header value")); });
  }
  GErrorHolder parse_error;
  UriPtr parsed(g_uri_parse(request.url.c_str(), URI_FLAGS, parse_error.out()));
  if (parsed) uri = web_uri(parsed.get());
  if (!uri) return later([](Exchange& self) { self.finish(fail("only http and https URLs can be requested")); });
  first_origin = url::Origin::of(to_string(uri.get()));

  // No User-Agent (the session sets none unless told), no cookie jar (none unless added), and no
  // Accept-Encoding: the decoder feature is the only one that adds a header of its own. The proxy
  // resolver and the TLS database are GIO's defaults, as for the pages.
  session = GRef<SoupSession>::adopt(soup_session_new());
  soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_CONTENT_DECODER);
  cancellable = GRef<GCancellable>::adopt(g_cancellable_new());

  // One limit for the whole exchange, redirects and body included, on the loop's clock.
  deadline = Timer(*loop, settings.timeout, [this] {
    finish(fail("the request took longer than " + std::to_string(settings.timeout.count()) + " ms"));
  });
  send();
}

void Client::Exchange::later(std::function<void(Exchange&)> then) {
  loop->post([weak = weak_from_this(), then = std::move(then)] {
    auto self = weak.lock();
    if (self && !self->finished) then(*self);
  });
}

void Client::Exchange::in_worker(std::function<void()> work, std::function<void(Exchange&)> then) {
  // The worker holds only what the work owns: a cancelled exchange goes at once.
  loop->run_in_worker(std::move(work), [weak = weak_from_this(), then = std::move(then)] {
    auto self = weak.lock();
    if (self && !self->finished) then(*self);
  });
}

void Client::Exchange::send() {
  message = GRef<SoupMessage>::adopt(soup_message_new_from_uri(SOUP_METHOD_GET, uri.get()));
  soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
  if (request.bearer_token && first_origin && url::Origin::of(to_string(uri.get())) == first_origin) {
    const std::string value = "Bearer " + *request.bearer_token;
    soup_message_headers_replace(soup_message_get_request_headers(message.get()), "Authorization", value.c_str());
  }
  soup_session_send_async(
      session.get(), message.get(), G_PRIORITY_DEFAULT, cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Hold> hold(static_cast<Hold*>(data));
        GErrorHolder error;
        auto answer = GRef<GInputStream>::adopt(soup_session_send_finish(SOUP_SESSION(source), result, error.out()));
        hold->exchange->on_sent(std::move(answer), error.get());
      },
      new Hold{shared_from_this()});
}

void Client::Exchange::on_sent(GRef<GInputStream> answer, GError* error) {
  if (finished) return discard(std::move(answer));
  if (!answer) return finish(fail(error ? error->message : "the request failed"));
  stream = std::move(answer);
  status = static_cast<long>(soup_message_get_status(message.get()));
  SoupMessageHeaders* headers = soup_message_get_response_headers(message.get());

  const char* location = soup_message_headers_get_one(headers, "Location");
  if (is_redirect(status) && location != nullptr) {
    if (++redirects > settings.max_redirects)
      return finish(fail("more than " + std::to_string(settings.max_redirects) + " redirects"));
    GErrorHolder parse_error;
    UriPtr target(g_uri_parse_relative(uri.get(), location, URI_FLAGS, parse_error.out()));
    UriPtr next = target ? web_uri(target.get()) : nullptr;
    if (!next) return finish(fail("a redirect leads to a URL that is not http or https"));
    // The body of a redirect is not wanted; this hop's connection goes with it.
    soup_session_abort(session.get());
    discard(std::move(stream));
    uri = std::move(next);
    return send();
  }

  if (!wants_body(request.body_for, status)) return finish(Response{status, to_string(uri.get()), {}});
  if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH &&
      static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers)) > max_body) {
    return finish(fail(too_large(max_body)));
  }
  read_more();
}

void Client::Exchange::read_more() {
  g_input_stream_read_bytes_async(
      stream.get(), READ_PIECE, G_PRIORITY_DEFAULT, cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Hold> hold(static_cast<Hold*>(data));
        GErrorHolder error;
        BytesPtr bytes(g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, error.out()));
        hold->exchange->on_read(std::move(bytes), error.get());
      },
      new Hold{shared_from_this()});
}

void Client::Exchange::on_read(BytesPtr bytes, GError* error) {
  if (finished) return;
  if (!bytes) return finish(fail(error ? error->message : "the response body cannot be read"));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  if (size != 0) {
    body.append(data, size);
    if (body.size() > max_body) return finish(fail(too_large(max_body)));
    return read_more();
  }

  // The exchange with the server is over: the time limit no longer applies to decoding.
  Response response{status, to_string(uri.get()), std::move(body)};
  end_network();
  if (response.body.size() <= READ_ON_MAIN_MAX) {
    response.body = decode_utf8_lossy(response.body);
    return finish(std::move(response));
  }
  auto decoded = std::make_shared<Response>(std::move(response));
  in_worker([decoded] { decoded->body = decode_utf8_lossy(decoded->body); },
            [decoded](Exchange& exchange) { exchange.finish(std::move(*decoded)); });
}

void Client::Exchange::finish(Result<Response> result) {
  if (finished) return;
  finished = true;
  auto self = shared_from_this();  // `done` may end the client and with it the last owner
  if (auto state = owner.lock()) state->live.erase(id);
  auto callback = std::exchange(done, nullptr);
  release();
  if (callback) callback(std::move(result));
}

void Client::Exchange::cancel() {
  finished = true;
  done = nullptr;
  release();
}

void Client::Exchange::release() {
  // Ends a send, read or worker in flight: its callback comes later and finds the exchange
  // finished.
  if (cancellable) g_cancellable_cancel(cancellable.get());
  end_network();
}

void Client::Exchange::end_network() {
  deadline.cancel();
  // Closes the connection now rather than when the last reference goes.
  if (session) soup_session_abort(session.get());
  discard(std::move(stream));
  message.reset();
  session.reset();
  body.clear();
  body.shrink_to_fit();
}

Client::Client(MainLoop& loop, Settings settings) : state_(std::make_shared<State>()) {
  state_->loop = &loop;
  state_->settings = std::move(settings);
}

Client::~Client() { cancel_all(); }

const Settings& Client::settings() const { return state_->settings; }

MainLoop& Client::loop() const { return *state_->loop; }

Alive::Watch Client::watch() const { return state_->alive->watch(); }

void Client::get(Request request, Done done) {
  auto exchange = std::make_shared<Exchange>();
  exchange->owner = state_;
  exchange->loop = state_->loop;
  exchange->id = ++state_->next_id;
  exchange->settings = state_->settings;
  exchange->max_body = request.max_body.value_or(state_->settings.max_body);
  exchange->request = std::move(request);
  exchange->done = std::move(done);
  state_->live.emplace(exchange->id, exchange);
  exchange->start();
}

void Client::cancel_all() {
  state_->alive = std::make_unique<Alive>();
  // Cancelling runs no callback, but take the list first all the same.
  auto live = std::exchange(state_->live, {});
  for (auto& [id, exchange] : live) exchange->cancel();
}

std::size_t Client::in_flight() const { return state_->live.size(); }

}  // namespace tovanu::http
