// Native file dialogs through GtkFileChooserNative (the desktop portal's dialog where one is
// running), run modally on the calling thread's main loop.
#include <gtk/gtk.h>

#include "platform/file_dialogs.hpp"

namespace zembrix::platform {
namespace {

// GTK patterns match case-sensitively; a bracket per letter admits both cases, as the
// system dialogs of other platforms do.
std::string any_case_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (const char c : extension) {
        const char lower = g_ascii_tolower(c);
        const char upper = g_ascii_toupper(c);
        if (lower == upper) {
            pattern += c;
        } else {
            pattern += '[';
            pattern += lower;
            pattern += upper;
            pattern += ']';
        }
    }
    return pattern;
}

void add_filter(GtkFileChooser* chooser, const DialogFilter& filter) {
    GtkFileFilter* file_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(file_filter, filter.name.c_str());
    gtk_file_filter_add_pattern(file_filter, any_case_pattern(filter.extension).c_str());
    gtk_file_chooser_add_filter(chooser, file_filter);  // takes the floating reference
}

GtkFileChooserNative* new_dialog(GtkFileChooserAction action, const DialogOptions& options) {
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        options.title.empty() ? nullptr : options.title.c_str(), nullptr, action, nullptr, nullptr);
    // Without a folder of its own the chooser opens on its recently used files, where a path
    // typed into the location field does not enable the folder dialog's button.
    if (!options.start_folder.empty()) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), options.start_folder.c_str());
    }
    return dialog;
}

// Runs the dialog to its end and returns the chosen local path, or nothing.
std::optional<std::filesystem::path> run(GtkFileChooserNative* dialog) {
    std::optional<std::filesystem::path> chosen;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog)) == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            chosen = std::filesystem::path(name);
            g_free(name);
        }
    }
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog));
    g_object_unref(dialog);
    return chosen;
}

class GtkFileDialogs final : public FileDialogs {
  public:
    std::optional<std::filesystem::path> open_file(const std::optional<DialogFilter>& filter,
                                                   const DialogOptions& options) override {
        GtkFileChooserNative* dialog = new_dialog(GTK_FILE_CHOOSER_ACTION_OPEN, options);
        if (filter) add_filter(GTK_FILE_CHOOSER(dialog), *filter);
        return run(dialog);
    }

    std::optional<std::filesystem::path> pick_folder(const DialogOptions& options) override {
        return run(new_dialog(GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, options));
    }

    std::optional<std::filesystem::path> save_file(const DialogFilter& filter,
                                                   const std::string& default_name,
                                                   const DialogOptions& options) override {
        GtkFileChooserNative* dialog = new_dialog(GTK_FILE_CHOOSER_ACTION_SAVE, options);
        add_filter(GTK_FILE_CHOOSER(dialog), filter);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), default_name.c_str());
        return run(dialog);
    }
};

}  // namespace

FileDialogs& native_file_dialogs() {
    static GtkFileDialogs dialogs;
    return dialogs;
}

}  // namespace zembrix::platform
