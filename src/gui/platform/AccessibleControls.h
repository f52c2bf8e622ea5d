#pragma once

// The accessible interfaces the program gives its controls where Qt's own
// fall short:
//  - a LabelButton is a push button named by its caption, with a press action;
//  - a drop-down list (QComboBox) is named for what it is for (its accessible
//    name), its current entry being its value; Qt's own interface gives the
//    current entry as the name on Linux ("Arial" for the font list). The text
//    field of an editable one is named as the list while it has no name.
// install() registers them with Qt, once however often it is called; a window
// calls it before it makes its controls.
namespace AccessibleControls {

void install();

} // namespace AccessibleControls
