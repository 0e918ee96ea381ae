// What the benchmarks that drive the real windows share: the toolkit
// started on the display, the event loop run dry, widgets found by name.
#pragma once

#include <gtkmm.h>

#include <string>

namespace bench {

// The toolkit on the display, without accessibility or settings daemons,
// and an application `id` for the windows; null, said on standard error,
// without a display.
Glib::RefPtr<Gtk::Application> start_windows(const char* id);
// Runs whatever the event loop has queued.
void pump();
// The widget named `name` under `root`, or nullptr.
Gtk::Widget* named(Gtk::Widget* root, const std::string& name);

}  // namespace bench
