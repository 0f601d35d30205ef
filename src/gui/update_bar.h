#pragma once

#include <QWidget>
#include <functional>

#include "base/app_view.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace tambo::gui {

// Panel_Actualizare at the bottom of the main window, drawn from the update bar's state.
class UpdateBarPanel final : public QWidget {
  public:
    explicit UpdateBarPanel(QWidget* parent = nullptr);
    void SetDownloadHandler(std::function<void()> download) { m_download = std::move(download); }
    void ShowBar(const base::UpdateBar& bar);
    // Before the first check: "Versiune Tambo: " and the version.
    void ShowLocalVersion(const QString& text);

  private:
    std::function<void()> m_download;
    QLabel* m_local = nullptr;
    QLabel* m_online = nullptr;
    QLabel* m_note = nullptr;
    QPushButton* m_button = nullptr;
    QProgressBar* m_progress = nullptr;
};

}  // namespace tambo::gui
