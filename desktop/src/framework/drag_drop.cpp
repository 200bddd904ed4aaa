// Dropped file paths and hover state from GTK's drag signals, forwarded as page events.
#include "framework/drag_drop.hpp"

#include <filesystem>

#include "core/display_path.hpp"
#include "platform/gtk/uri_list.hpp"

namespace zembrix::desktop::framework {
namespace {

// Scans the targets the drag source offers for "text/uri-list", the only target on_data accepts,
// so drags that carry only text or other data never turn the hover state on.
bool offers_uri_list(GdkDragContext* context) {
    GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
    for (GList* item = gdk_drag_context_list_targets(context); item; item = item->next) {
        if (GDK_POINTER_TO_ATOM(item->data) == uri_list) return true;
    }
    return false;
}

}  // namespace

DragDropForwarder::DragDropForwarder(GtkWidget* view, std::shared_ptr<AppHandle> app)
    : view_(view), app_(std::move(app)) {
    // All four handlers get `this` as user data, which is what lets detach remove them together
    // with one disconnect by data pointer.
    g_signal_connect(view_, "drag-motion", G_CALLBACK(&DragDropForwarder::on_motion), this);
    g_signal_connect(view_, "drag-leave", G_CALLBACK(&DragDropForwarder::on_leave), this);
    g_signal_connect(view_, "drag-drop", G_CALLBACK(&DragDropForwarder::on_drop), this);
    g_signal_connect(view_, "drag-data-received", G_CALLBACK(&DragDropForwarder::on_data), this);
}

DragDropForwarder::~DragDropForwarder() {
    detach();
}

// A second call, such as the destructor's after an explicit detach, finds view_ null and
// settle_source_ zero and only resets app_ again; removing the idle source matters because settle
// reaches this object through a raw pointer.
void DragDropForwarder::detach() {
    if (view_ != nullptr) {
        g_signal_handlers_disconnect_by_data(view_, this);
        view_ = nullptr;
    }
    if (settle_source_ != 0) {
        g_source_remove(settle_source_);
        settle_source_ = 0;
    }
    // With app_ empty, set_hovering and send_drop emit nothing, so a later settle or reset stays
    // silent.
    app_.reset();
}

// Returning FALSE from the boolean signals lets the web view's own handlers run as well.
gboolean DragDropForwarder::on_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint,
                                      gpointer data) {
    auto* self = static_cast<DragDropForwarder*>(data);
    // A different context means a new drag; reset clears the old drag's state first, emitting
    // hovering false if it was on, before the new drag may turn it on again.
    if (context != self->drag_) {
        self->reset();
        self->drag_ = context;
    }
    if (self->settle_source_ != 0) {
        // The pointer came back before the leave was settled: still the same hover.
        g_source_remove(self->settle_source_);
        self->settle_source_ = 0;
    }
    // set_hovering emits only on a change, so the many motion signals of one hover send a single
    // "drag-hover" event.
    if (offers_uri_list(context)) self->set_hovering(true);
    return FALSE;
}

// GTK sends drag-leave just before drag-drop; decide once both have had their turn.
void DragDropForwarder::on_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* self = static_cast<DragDropForwarder*>(data);
    // Several leave signals before the idle callback runs share one pending settle.
    if (self->settle_source_ == 0) {
        self->settle_source_ = g_idle_add(&DragDropForwarder::settle, self);
    }
}

gboolean DragDropForwarder::on_drop(GtkWidget*, GdkDragContext* context, gint, gint, guint,
                                    gpointer data) {
    auto* self = static_cast<DragDropForwarder*>(data);
    // Only the tracked drag is marked, and marking emits nothing: settle or on_data sends the drop
    // once the paths are known.
    if (context == self->drag_) self->dropped_ = true;
    return FALSE;
}

void DragDropForwarder::on_data(GtkWidget*, GdkDragContext* context, gint, gint,
                                GtkSelectionData* selection, guint, guint, gpointer data) {
    auto* self = static_cast<DragDropForwarder*>(data);
    if (context != self->drag_ || selection == nullptr) return;
    if (gtk_selection_data_get_target(selection) !=
        gdk_atom_intern_static_string("text/uri-list")) {
        return;
    }
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(selection, &length);
    // No data or a negative length leaves have_paths_ false, so a pending drop is never sent for
    // it.
    if (bytes == nullptr || length < 0) return;
    self->paths_.clear();
    // Paths are replaced, not appended, so a later delivery for the same drag overrides an earlier
    // one; only what local_paths_from_uri_list returns is kept, each turned into text by
    // path_text.
    for (const auto& path : platform::local_paths_from_uri_list(
             std::string_view(reinterpret_cast<const char*>(bytes), length)))
        self->paths_.push_back(path_text(path));
    self->have_paths_ = true;
    // A drop that came before its data is completed here.
    if (self->dropped_ && self->settle_source_ == 0) self->send_drop();
}

// Order example: leave queues this idle callback, drop sets dropped_, then this runs and sends if
// paths are in; with no drop the pointer simply left, and reset turns the hover off.
gboolean DragDropForwarder::settle(gpointer data) {
    auto* self = static_cast<DragDropForwarder*>(data);
    self->settle_source_ = 0;
    if (self->dropped_) {
        if (self->have_paths_) self->send_drop();
        // Otherwise on_data finishes the drop when the paths arrive.
    } else {
        self->reset();
    }
    return G_SOURCE_REMOVE;
}

void DragDropForwarder::set_hovering(bool hovering) {
    if (hovering == hovering_ || !app_) return;
    hovering_ = hovering;
    app_->emit(kDragHoverEvent, Json{{"hovering", hovering}});
}

void DragDropForwarder::send_drop() {
    // A drop with no local paths emits nothing but still resets, which ends the hover.
    if (app_ && !paths_.empty()) app_->emit(kDragDropEvent, Json{{"paths", paths_}});
    reset();
}

void DragDropForwarder::reset() {
    set_hovering(false);
    drag_ = nullptr;
    dropped_ = false;
    have_paths_ = false;
    paths_.clear();
}

}  // namespace zembrix::desktop::framework
