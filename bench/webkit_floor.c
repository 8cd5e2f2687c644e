/* The floor for start-up: the smallest WebKitGTK program that shows a page, a window with one web
 * view whose inline page paints a block in the application's accent blue at once. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<html><body style='margin:0;background:#F4F7FB'>"
                            "<div style='position:absolute;left:500px;top:240px;width:300px;height:100px;"
                            "background:#2F6FE8'></div></body></html>",
                            NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
