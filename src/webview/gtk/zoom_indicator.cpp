// SPDX-License-Identifier: GPL-3.0-or-later
// The zoom level over the middle of the pages ("120 %"), while the logic shows it: a rounded
// on-screen-display box that takes no input, so the page under it is still scrolled and clicked.
#include <atk/atk.h>

#include "util/text.h"
#include "webview/gtk/impl.h"

namespace tovanu::webview::gtk {

namespace {
constexpr std::size_t MAX_TEXT = 16;  // characters; the logic's texts are a few
}  // namespace

void zoom_indicator_window_gone(Backend::Impl& impl) {
  impl.zoom_label = nullptr;
  impl.zoom_indicator.reset();
}

Status Backend::set_zoom_indicator(const std::optional<std::string>& text) {
  Impl& impl = *impl_;
  if (!impl.overlay) return fail("The main window does not exist.");
  if (!text) {
    if (impl.zoom_indicator) gtk_widget_hide(impl.zoom_indicator.get());
    return {};
  }
  if (!impl.zoom_indicator) {
    GtkWidget* label = gtk_label_new("");
    auto css = GRef<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(css.get(),
                                    ".tovanu-zoom { border-radius: 12px; } "
                                    "label.tovanu-zoom { font-size: 150%; font-weight: bold; "
                                    "font-feature-settings: \"tnum\"; padding: 12px 24px; }",
                                    -1, nullptr);
    GtkWidget* box = gtk_event_box_new();  // draws the OSD background around the label
    gtk_style_context_add_class(gtk_widget_get_style_context(box), "osd");
    for (GtkWidget* styled : {label, box}) {
      gtk_style_context_add_class(gtk_widget_get_style_context(styled), "tovanu-zoom");
      gtk_style_context_add_provider(gtk_widget_get_style_context(styled), GTK_STYLE_PROVIDER(css.get()),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    gtk_container_add(GTK_CONTAINER(box), label);
    gtk_widget_set_halign(box, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
    gtk_widget_show(label);
    // A status, so that a screen reader says the new level; the label's text is its name.
    atk_object_set_role(gtk_widget_get_accessible(label), ATK_ROLE_STATUSBAR);
    gtk_widget_set_no_show_all(box, TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(impl.overlay), box);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(impl.overlay), box, TRUE);
    impl.zoom_indicator = GRef<GtkWidget>::ref(box);
    impl.zoom_label = label;
  }
  gtk_label_set_text(GTK_LABEL(impl.zoom_label), cut_text(*text, MAX_TEXT).c_str());
  gtk_widget_show(impl.zoom_indicator.get());
  gtk_overlay_reorder_overlay(GTK_OVERLAY(impl.overlay), impl.zoom_indicator.get(), -1);  // over the pages
  return {};
}

}  // namespace tovanu::webview::gtk
