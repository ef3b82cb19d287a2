// The reference for the start-up benchmark: the smallest WebKitGTK program
// that opens a window and loads a one-line page. It reports when the load
// finished the same way the real program does under TORVANE_REPORT_LOAD.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <ctime>

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 700);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_FINISHED) return;
                         timespec ts;
                         clock_gettime(CLOCK_MONOTONIC, &ts);
                         std::printf("load-finished %lld\n",
                                     static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec);
                         std::fflush(stdout);
                     }),
                     nullptr);
    webkit_web_view_load_html(view, "<p>hello</p>", "about:blank");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
