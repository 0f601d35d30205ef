#pragma once

#include <QMainWindow>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/app_view.h"
#include "base/clock.h"
#include "gui/prompts.h"
#include "gui/tray.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tambo::app {
class Application;
class Controller;
}  // namespace tambo::app

namespace tambo::gui {

class ConnectionPanel;
class Dialogs;
class EventView;
class FunctionPages;
class UpdateBarPanel;

// TForm1, the main window: the driver's start and stop, the scan folder, the connection panel,
// the event view, the function pages and the update bar; lives in the notification area.
class TForm1 final : public QMainWindow, public base::AppView {
  public:
    static constexpr const char* kCaption = "Tambo Daisy - driver imprimanta fiscala";
    static constexpr std::chrono::minutes kAutoHide{10};

    struct Seams {
        base::Clock* clock = nullptr;  // the wall clock of the automatic hiding; system when null
        std::unique_ptr<TrayIcon> tray;
        std::unique_ptr<Prompts> prompts;
        Dialogs* dialogs = nullptr;  // the program's own when null
        // Whether this application has the focus (the automatic hiding waits while it has).
        std::function<bool()> applicationActive;
        std::filesystem::path autostartEntry;  // the session's autostart file; the user's when empty
    };

    explicit TForm1(Seams seams);
    ~TForm1() override;

    // Takes the application's objects, then shows the window, or hides it in the tray for a
    // resident start. Without a controller (settings failed) the window stays, without timers.
    void Attach(app::Application& application);
    void Detach();

    void HideToTray();
    void RestoreFromTray();
    // "Iesire Tambo" (the tray's and the window's).
    void ExitClick();
    // The automatic hiding, at each connection-monitor tick.
    void AutoHideTick();
    TrayIcon& Tray() { return *m_tray; }
    FunctionPages& Pages() { return *m_pages; }
    EventView& Events() { return *m_events; }

    // AppView
    void ShowEventLine(const std::string& source, const std::string& message, base::EventKind kind,
                       bool replaceLast) override;
    void ShowTrayNotification(const std::string& message, const std::string& title,
                              base::NotifyLevel level) override;
    bool IsMainWindowVisible() const override;
    bool IsExportWindowVisible() const override;
    void RestoreWindow() override { RestoreFromTray(); }
    void SetConnectionPage(base::ConnectionPage page) override;
    void ShowStatusList(const std::vector<std::string>& lines) override;
    void ShowPrinterModel(const std::string& model) override;
    void ShowPrinterSerial(const std::string& serial) override;
    void ShowShopCif(const std::string& cif) override;
    void ShowHeaderLines(const std::string& lines) override;
    void SetConnectionEditMode(bool on) override;
    void SetSaveConnectionVisible(bool visible) override;
    void ShowPortList(const std::vector<std::string>& ports) override;
    void SetChosenPort(const std::string& port) override;
    void SetEditConnectionCaption(const std::string& caption) override;
    void ShowMessageBox(const std::string& text) override;
    void ShowDriverStarted(bool started) override;
    void ShowMailStatus(const std::string& status) override;
    void ShowUpdateBar(const base::UpdateBar& bar) override;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QWidget* BuildDriverRow();
    void StartClick();
    void ChooseFolder();
    void TouchActivity();
    bool Drawable() const;
    std::chrono::system_clock::time_point Now() const;

    base::SystemClock m_systemClock;
    base::Clock& m_clock;
    std::unique_ptr<TrayIcon> m_tray;
    std::unique_ptr<Prompts> m_prompts;
    Dialogs* m_dialogsSeam;
    Dialogs* m_dialogs = nullptr;
    std::unique_ptr<Dialogs> m_ownDialogs;
    std::function<bool()> m_applicationActive;
    std::filesystem::path m_autostartEntry;
    app::Application* m_application = nullptr;
    app::Controller* m_controller = nullptr;
    bool m_firstShown = false;
    bool m_foregroundRequested = false;
    bool m_shuttingDown = false;
    std::chrono::system_clock::time_point m_lastActivity;

    QPushButton* m_start = nullptr;
    QPushButton* m_stop = nullptr;
    QLineEdit* m_folder = nullptr;
    QPushButton* m_chooseFolder = nullptr;
    QLabel* m_mailStatus = nullptr;
    ConnectionPanel* m_connection = nullptr;
    EventView* m_events = nullptr;
    FunctionPages* m_pages = nullptr;
    UpdateBarPanel* m_update = nullptr;
};

}  // namespace tambo::gui
