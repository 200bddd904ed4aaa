// A window that can be dragged from, offering the files named on its command line as a
// text/uri-list, as a file manager does: the other end of the drag-and-drop tests. It prints
// "accepted" each time a drop target starts accepting its drag and "not accepted" when that
// ends, so that a test releases the button only once a release would drop.
// Usage: zembrix_drag_source FILE...
#include <gtk/gtk.h>

#include <cstdio>
#include <vector>

namespace {

std::vector<gchar*> g_uris;
GdkDragContext* g_drag = nullptr;
guint g_watch = 0;
bool g_accepted = false;

void on_drag_data_get(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer) {
    gtk_selection_data_set_uris(data, g_uris.data());
}

// What GTK itself tests on release: a target window under the pointer that chose an action.
gboolean watch_acceptance(gpointer) {
    const bool accepted = g_drag != nullptr &&
                          gdk_drag_context_get_dest_window(g_drag) != nullptr &&
                          gdk_drag_context_get_selected_action(g_drag) != 0;
    if (accepted != g_accepted) {
        g_accepted = accepted;
        std::puts(accepted ? "accepted" : "not accepted");
        std::fflush(stdout);
    }
    return G_SOURCE_CONTINUE;
}

void on_drag_begin(GtkWidget*, GdkDragContext* context, gpointer) {
    g_drag = context;
    if (g_watch == 0) g_watch = g_timeout_add(10, watch_acceptance, nullptr);
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer) {
    g_drag = nullptr;
    watch_acceptance(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    for (int i = 1; i < argc; ++i) g_uris.push_back(g_filename_to_uri(argv[i], nullptr, nullptr));
    g_uris.push_back(nullptr);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "zembrix-drag-source");
    gtk_window_set_default_size(GTK_WINDOW(window), 200, 200);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    GtkWidget* area = gtk_event_box_new();
    gtk_container_add(GTK_CONTAINER(window), area);
    GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
    gtk_drag_source_set(area, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
    g_signal_connect(area, "drag-data-get", G_CALLBACK(on_drag_data_get), nullptr);
    g_signal_connect(area, "drag-begin", G_CALLBACK(on_drag_begin), nullptr);
    g_signal_connect(area, "drag-end", G_CALLBACK(on_drag_end), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
