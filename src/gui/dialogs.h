#pragma once

#include <string>

class QWidget;

namespace tambo::gui {

// The windows the main window opens over its overlay: reports, cash in and out, export, mail
// destinations and server, logo, the PC-connection help.
class Dialogs {
  public:
    virtual ~Dialogs() = default;
    virtual void Reports(QWidget* owner) = 0;
    virtual void Cash(QWidget* owner, bool cashIn) = 0;
    virtual void Export(QWidget* owner) = 0;
    // The export window is open for manual use (the automatic export waits for it).
    virtual bool ExportVisible() const = 0;
    // Adds (empty address) or changes a destination; true when confirmed and saved.
    virtual bool EditDestination(QWidget* owner, const std::string& address) = 0;
    virtual void MailServer(QWidget* owner) = 0;
    // True when a logo was loaded into the register.
    virtual bool Logo(QWidget* owner) = 0;
    virtual void PcConnectionHelp(QWidget* owner) = 0;
};

}  // namespace tambo::gui
