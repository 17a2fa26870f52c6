// Holds the text of the file named on the command line on the X clipboard, so a
// real-window test can paste it with Ctrl+V. Prints "ready" once the clipboard
// is its own, and quits on SIGTERM or when another program takes the clipboard.
#include <csignal>
#include <cstdio>

#include <glib-unix.h>
#include <gtk/gtk.h>

namespace {

gboolean on_term(gpointer)
{
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

// Another program took the clipboard.
void on_clear(GtkClipboard*, gpointer)
{
    gtk_main_quit();
}

void on_get(GtkClipboard*, GtkSelectionData* data, guint, gpointer text)
{
    gtk_selection_data_set_text(data, static_cast<const gchar*>(text), -1);
}

} // namespace

int main(int argc, char** argv)
{
    gtk_init(&argc, &argv);
    if (argc < 2) {
        std::fputs("usage: veltrin-clipboard-owner FILE\n", stderr);
        return 2;
    }
    gchar* text = nullptr;
    GError* error = nullptr;
    if (!g_file_get_contents(argv[1], &text, nullptr, &error)) {
        std::fprintf(stderr, "%s\n", error->message);
        return 2;
    }
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // Every text target a GTK program offers, as a copy from an editor does.
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gint count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    const bool taken = gtk_clipboard_set_with_data(clipboard, targets, count, on_get, on_clear, text);
    gtk_target_table_free(targets, count);
    if (!taken) {
        std::fputs("could not take the clipboard\n", stderr);
        return 1;
    }
    g_unix_signal_add(SIGTERM, on_term, nullptr);
    std::puts("ready");
    std::fflush(stdout);
    gtk_main();
    g_free(text);
    return 0;
}
