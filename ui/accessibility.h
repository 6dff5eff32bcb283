#pragma once

class QLabel;
class QString;
class QWidget;

namespace brevlan {

// Lets assistive technology (a screen reader through AT-SPI) see the main
// window as what it is, a frame, rather than as a bare panel. Done once per
// process; the window calls it before it is made.
void InstallWindowAccessibility();

// Names `control` for assistive technology by the label that the eye reads
// beside it: `label` becomes its label (the labelled-by relation), and `name`
// is what a screen reader says for it.
void LabelControl(QLabel& label, QWidget& control, const QString& name);

}  // namespace brevlan
