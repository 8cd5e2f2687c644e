// A window whose button drags one URI (text/uri-list), for driving drops on the host under Xvfb:
//   drag_source file:///path/to/folder &   then xdotool: mousemove 1050 850 mousedown 1,
//   mousemove into the Quillet window in a few steps, mouseup 1.
// The window sits at (1000, 830), below a 1280x820 Quillet window on a 1280x900 screen.
#include <gtk/gtk.h>
static const char* uri;
static void get(GtkWidget* w, GdkDragContext* c, GtkSelectionData* d, guint info, guint t, gpointer u) {
  (void)w, (void)c, (void)info, (void)t, (void)u;
  gchar* uris[] = {(gchar*)uri, NULL};
  gtk_selection_data_set_uris(d, uris);
}
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  if (argc < 2) return 2;
  uri = argv[1];
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), "dragsource");
  GtkWidget* b = gtk_button_new_with_label("DRAG ME");
  GtkTargetEntry t = {"text/uri-list", 0, 0};
  gtk_drag_source_set(b, GDK_BUTTON1_MASK, &t, 1, GDK_ACTION_COPY);
  g_signal_connect(b, "drag-data-get", G_CALLBACK(get), NULL);
  gtk_container_add(GTK_CONTAINER(win), b);
  gtk_window_set_default_size(GTK_WINDOW(win), 200, 60);
  gtk_window_move(GTK_WINDOW(win), 1000, 830);
  gtk_widget_show_all(win);
  gtk_main();
}
