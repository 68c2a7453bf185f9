#pragma once
// Controls at fixed places on the main window's client area, made the same way by both of
// its panels. GUI thread only.

#include "ui/speed_button.hpp"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QString>

namespace sonivel {

class CanvasView;

// Labels size themselves to their text (never smaller than designed): our faces run a
// little wider than the designed ones.
void FitLabel(QLabel* label);
QLabel* MakeLabel(QWidget* parent, const QString& text, int x, int y, int width = 0,
                  int height = 0);
QPushButton* MakeButton(QWidget* parent, const QString& caption, int x, int y, int width,
                        int height);
SpeedButton* MakeSpeedButton(QWidget* parent, const QString& caption, int x, int y, int width,
                             int height);
QLineEdit* MakeEdit(QWidget* parent, const QString& text, int x, int y, int width, int height);
// A framed panel with its title on the frame's top edge, as a group box shows it.
void MakePanel(CanvasView* view, const QString& title, int x, int y, int width, int height,
               bool raised);

} // namespace sonivel
