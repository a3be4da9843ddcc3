#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "shell/dialog.h"

namespace vimo::shell::gtk {

// Shows `texts` as a message dialog modal to `parent` (and to its window group only), destroyed
// with it. Main thread only.
std::shared_ptr<Dialog> show_window_dialog(GtkWindow* parent, const DialogTexts& texts,
                                           DialogDone done);

}  // namespace vimo::shell::gtk
