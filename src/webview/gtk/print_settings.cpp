// SPDX-License-Identifier: GPL-3.0-or-later
// Where "Print to File" starts: the folder the logic chose, until the user's own choice in a
// print dialog (kept as the backend's print settings, with the file they chose) takes over.
#include "webview/gtk/impl.h"

namespace tovanu::webview::gtk {

void Backend::set_print_folder(const std::string& folder) {
  if (folder.empty()) return;
  if (!impl_->print_settings) impl_->print_settings = GRef<GtkPrintSettings>::adopt(gtk_print_settings_new());
  GtkPrintSettings* settings = impl_->print_settings.get();
  // A file the user picked names its folder itself.
  if (gtk_print_settings_get(settings, GTK_PRINT_SETTINGS_OUTPUT_URI)) return;
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_DIR, folder.c_str());
}

}  // namespace tovanu::webview::gtk
