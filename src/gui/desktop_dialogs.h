#pragma once

#include <QWidget>
#include <functional>
#include <memory>

#include "base/clock.h"
#include "gui/dialogs.h"

namespace tambo::app {
class Controller;
}
namespace tambo::base {
class Settings;
}
namespace tambo::mail {
class MailFolders;
class MailServerSettings;
}  // namespace tambo::mail

namespace tambo::gui {

class Prompts;
class TFormaExportXML;
class TFormaRapoarte;
class TF_Mail_Server_Settings;

// The dialogs of the desktop program over the running controller: each opened over the dark
// overlay. The reports and mail server windows live as long as this object; the others are made
// for each use.
class DesktopDialogs final : public Dialogs {
  public:
    DesktopDialogs(app::Controller& controller, base::Settings& settings, Prompts& prompts);
    ~DesktopDialogs() override;

    void Reports(QWidget* owner) override;
    void Cash(QWidget* owner, bool cashIn) override;
    void Export(QWidget* owner) override;
    bool ExportVisible() const override;
    bool EditDestination(QWidget* owner, const std::string& address) override;
    void MailServer(QWidget* owner) override;
    bool Logo(QWidget* owner) override;
    void PcConnectionHelp(QWidget* owner) override;

  private:
    app::Controller& m_controller;
    base::Settings& m_settings;
    Prompts& m_prompts;
    base::SystemClock m_clock;
    std::unique_ptr<TFormaRapoarte> m_reports;
    std::unique_ptr<mail::MailFolders> m_mailFolders;
    std::unique_ptr<TFormaExportXML> m_export;
    std::unique_ptr<mail::MailServerSettings> m_serverSettings;
    std::unique_ptr<TF_Mail_Server_Settings> m_mailServer;  // after the settings it edits
};

}  // namespace tambo::gui
