#pragma once

#include <QDialog>

namespace tambo::gui {

// TF_Popup_info_pc_connection: how to put the register into its PC connection mode, in pictures.
class TF_Popup_info_pc_connection final : public QDialog {
  public:
    explicit TF_Popup_info_pc_connection(QWidget* parent = nullptr);
};

}  // namespace tambo::gui
