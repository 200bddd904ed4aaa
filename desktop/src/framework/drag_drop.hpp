// Native drag and drop over the web view: WebKitGTK does not show the page the paths of
// dropped files, so they are taken from GTK's drag signals and sent to the page as the
// "drag-hover" and "drag-drop" events of command.hpp. The web view keeps its own handling,
// so the page still gets its DOM drag events.
//
// Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/command.hpp"

namespace zembrix::desktop::framework {

class DragDropForwarder {
  public:
    // Connects to `view`'s drag signals; events go out through `app`. The forwarder must
    // outlive the view's signals (it is owned by the application).
    DragDropForwarder(GtkWidget* view, std::shared_ptr<AppHandle> app);
    DragDropForwarder(const DragDropForwarder&) = delete;
    DragDropForwarder& operator=(const DragDropForwarder&) = delete;
    ~DragDropForwarder();

    // Stops sending events; for when the view goes away.
    void detach();

  private:
    static gboolean on_motion(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
    static void on_leave(GtkWidget*, GdkDragContext*, guint, gpointer);
    static gboolean on_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer);
    static void on_data(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData*, guint, guint,
                        gpointer);
    static gboolean settle(gpointer);

    void set_hovering(bool hovering);
    void send_drop();
    void reset();

    GtkWidget* view_;
    std::shared_ptr<AppHandle> app_;
    GdkDragContext* drag_ = nullptr;
    bool hovering_ = false;
    bool dropped_ = false;
    bool have_paths_ = false;
    std::vector<std::string> paths_;
    guint settle_source_ = 0;
};

}  // namespace zembrix::desktop::framework
