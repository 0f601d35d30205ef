#pragma once

#include <QDialog>
#include <QWidget>

namespace tambo::gui {

// TFBlack: the dark pane over the owner while a window of ours is open modally.
class TFBlack final : public QWidget {
  public:
    explicit TFBlack(QWidget* owner);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// Shows the dialog modally over a dark overlay that covers its owner (the main window when
// none), centred on the owner. Returns the dialog's result; QDialog::Rejected without a dialog.
int ShowModalWithOverlay(QDialog* window, QWidget* owner);

}  // namespace tambo::gui
