// SPDX-License-Identifier: GPL-3.0-or-later
// The page channel: messages posted by host.js go to the logic as raw text, and its answer text
// goes back to the message's promise.
//
// No script value outlives the signal handler. The answer travels as the reply's error message,
// a plain string the engine hands to the page's process as it is: this process never builds a
// script value for it, so an answer that comes late (the logic answers whenever its work is done)
// cannot touch a script context the page has dropped meanwhile. host.js reads the answer from the
// rejection. An answer for a page that has closed, or whose document has changed, is dropped.
#include "webview/gtk/impl.h"

namespace tovanu::webview::gtk {
namespace {

// A message's reply, shared by every copy of its Answer so that it is used at most once.
struct HeldReply {
  ScriptReplyPtr reply;
};

std::string message_text(JSCValue* message) {
  if (!message || !jsc_value_is_string(message)) return {};
  BytesPtr bytes(jsc_value_to_string_as_bytes(message));
  if (!bytes) return {};
  gsize size = 0;
  auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  return data ? std::string(data, size) : std::string();
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, Page* page) {
  std::string text = message_text(message);
  PageMessage received{text};

  auto held = std::make_shared<HeldReply>(ScriptReplyPtr(webkit_script_message_reply_ref(reply)));
  Answer answer = [held, document = std::weak_ptr<Document>(page->document),
                   generation = page->document->generation](std::string answer_text) {
    ScriptReplyPtr reply = std::move(held->reply);
    auto current = document.lock();
    if (!reply || !current || current->generation != generation) return;  // released unanswered
    webkit_script_message_reply_return_error_message(reply.get(), answer_text.c_str());
  };
  // The logic may close the page in here: the page is not touched afterwards.
  page->impl.events.on_message(page->id, received, std::move(answer));
  return TRUE;  // answered, now or later
}

}  // namespace

void connect_channel(Page& page) {
  std::string signal = std::string("script-message-with-reply-received::") + CHANNEL;
  g_signal_connect(page.content.get(), signal.c_str(), G_CALLBACK(on_script_message), &page);
}

}  // namespace tovanu::webview::gtk
