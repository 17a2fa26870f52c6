// The floor for the start-up bench: one undecorated 1024 x 768 window with a
// web view showing a small inline page, nothing else. With --cpu it draws on
// the CPU, as the program does on a machine without a GPU render node.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstring>

int main(int argc, char** argv)
{
    bool cpu = argc > 1 && std::strcmp(argv[1], "--cpu") == 0;
    gtk_init(&argc, &argv);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Veltrin Baseline");
    gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
    gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
    GtkWidget* view = webkit_web_view_new();
    if (cpu)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
            WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(window), view);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
        "<!doctype html><html><body style=\"background:#1e1e1e;color:#ddd;font:14px sans-serif\">"
        "<div style=\"height:32px;background:#252526\">Baseline</div><p>Hello, start-up.</p>"
        "<button>one</button><button>two</button></body></html>",
        "about:blank");
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
