// A small window that offers one file for dragging, so a test can drop a real
// file on the program's window with xdotool.
#include <gtk/gtk.h>

namespace {

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer uri)
{
    // The array ends in a null pointer because gtk_selection_data_set_uris takes no count.
    gchar* uris[] = {static_cast<gchar*>(uri), nullptr};
    gtk_selection_data_set_uris(data, uris);
}

void on_drag_begin(GtkWidget*, GdkDragContext*, gpointer)
{
    g_print("drag begins\n");
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer)
{
    g_print("drag ends\n");
}

} // namespace

int main(int argc, char** argv)
{
    // gtk_init takes the options GTK knows out of argv, so the count is checked only after it.
    gtk_init(&argc, &argv);
    if (argc != 2)
        return 2;
    // The path must be absolute, since g_filename_to_uri returns null for a relative one. The
    // string stays allocated while the main loop runs, because on_drag_data_get receives this
    // pointer.
    gchar* uri = g_filename_to_uri(argv[1], nullptr, nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Veltrin Drag Source");
    gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
    // A GtkLabel has no window of its own to receive button presses, so the event box takes them.
    GtkWidget* box = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(box), gtk_label_new("drag me"));
    gtk_container_add(GTK_CONTAINER(window), box);
    gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GDK_ACTION_COPY);
    gtk_drag_source_add_uri_targets(box);
    g_signal_connect(box, "drag-data-get", G_CALLBACK(on_drag_data_get), uri);
    g_signal_connect(box, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
    g_signal_connect(box, "drag-end", G_CALLBACK(on_drag_end), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
