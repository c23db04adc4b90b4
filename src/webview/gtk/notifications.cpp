// Desktop notifications through the running GApplication.
#include "webview/gtk/impl.h"

namespace tovanu::webview::gtk {

Status Backend::notify(const Notification&) { return fail("notifications are not available"); }

void Backend::withdraw_notification(const std::string&) {}

}  // namespace tovanu::webview::gtk
