#pragma once

#include <QString>

namespace brevlan {

// The application's title: the main window's caption and the caption of the
// default error display.
QString ApplicationTitle();

// Sets up the application object once it exists: its name, its version
// (1.0.0.0) and its icon MAINICON, which every window without an icon of its
// own shows.
void InitializeApplication();

}  // namespace brevlan
