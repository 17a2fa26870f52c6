// A window filled by one drag source that offers the file named on the command
// line as text/uri-list. Prints "ready" once it is mapped, "accepted" once the
// window under the pointer has said it would take the drop, and quits after a drop.
#include <cstdio>
#include <string>

#include <gtk/gtk.h>

namespace {

std::string g_uri;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer)
{
    gchar* uris[] = {const_cast<gchar*>(g_uri.c_str()), nullptr};
    gtk_selection_data_set_uris(data, uris);
}

void on_action_changed(GdkDragContext*, GdkDragAction action, gpointer)
{
    if (action != 0) {
        std::puts("accepted");
        std::fflush(stdout);
    }
}

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer)
{
    g_signal_connect(context, "action-changed", G_CALLBACK(on_action_changed), nullptr);
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer)
{
    gtk_main_quit();
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer)
{
    std::puts("ready");
    std::fflush(stdout);
    return FALSE;
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    if (argc < 2) {
        std::fputs("usage: veltrin-drag-source FILE\n", stderr);
        return 2;
    }
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(argv[1], nullptr, &error);
    if (!uri) {
        std::fprintf(stderr, "%s\n", error->message);
        return 2;
    }
    g_uri = uri;
    g_free(uri);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "veltrin drag source");
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 120);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    g_signal_connect(box, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
}
