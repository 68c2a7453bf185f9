#pragma once
// Window placement shared by the dialogs.

class QWidget;

namespace sonivel {

// Moves a top-level window so that its frame is centred on the primary screen's free area.
void CentreOnScreen(QWidget& window);

} // namespace sonivel
