#pragma once

#include <QDialog>
#include <chrono>
#include <memory>
#include <optional>

#include "config/logo.h"
#include "receipt/command_threads.h"

class QLabel;
class QPushButton;
class QTimer;

namespace tambo::gui {

class Prompts;

// TF_Load_Logo ("Incarcare LOGO"): any picture made into the register's 384 x 96 black-and-white
// header logo, previewed, then sent to the register in short lines.
class TF_Load_Logo final : public QDialog {
  public:
    TF_Load_Logo(receipt::CommandThreadContext context, Prompts& prompts,
                 std::chrono::milliseconds storeWait = std::chrono::milliseconds(6500),
                 QWidget* parent = nullptr);
    ~TF_Load_Logo() override;

    // "Alege Imagine" or a click on the logo: false when nothing was chosen or it failed (shown).
    bool ChoosePicture();
    bool LoadPicture(const QString& path);
    const std::optional<config::MonoBitmap>& Logo() const { return m_logo; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void ShowLogo();
    void Send();

    receipt::CommandThreadContext m_context;
    Prompts& m_prompts;
    std::chrono::milliseconds m_storeWait;
    std::optional<config::MonoBitmap> m_logo;
    QLabel* m_preview = nullptr;
    QPushButton* m_send = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambo::gui
