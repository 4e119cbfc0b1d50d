#pragma once
// The main window's size, position and maximised state, kept in the profile folder
// between runs ("window.ini").
#include <QString>

class QWidget;

namespace orvanta::shell {

// Gives `window` (not shown yet) its last size and, where it still lies on a
// screen, its last position; true when it was maximised, to be shown so again.
bool restore_window_state(QWidget& window, const QString& profile_dir);

// Keeps the window's normal size and position and whether it is maximised.
void save_window_state(const QWidget& window, const QString& profile_dir);

}  // namespace orvanta::shell
