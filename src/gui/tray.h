#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "base/app_view.h"

class QSystemTrayIcon;
class QMenu;
class QAction;

namespace tambo::gui {

// The notification-area icon as the main window uses it. A seam: the offscreen platform has no
// tray, so tests put a recording one in its place.
class TrayIcon {
  public:
    struct Handlers {
        std::function<void()> startScan;  // "Start Scanare"
        std::function<void()> stopScan;   // "Stop Scanare"
        std::function<void()> exit;       // "Iesire Tambo"
        std::function<void()> restore;    // icon or balloon clicked
    };

    virtual ~TrayIcon() = default;
    // False where the desktop shows no notification area: closing then minimises instead.
    virtual bool Available() const = 0;
    virtual void SetHandlers(Handlers handlers) = 0;
    virtual void Show() = 0;
    virtual void SetToolTip(const QString& hint) = 0;
    // "Start Scanare" enabled while stopped, "Stop Scanare" while started.
    virtual void SetDriverStarted(bool started) = 0;
    virtual void ShowMessage(const QString& title, const QString& message, base::NotifyLevel level) = 0;
};

// QSystemTrayIcon with the menu "Start Scanare", "Stop Scanare", a separator, "Iesire Tambo".
class QtTrayIcon final : public QObject, public TrayIcon {
  public:
    QtTrayIcon();
    ~QtTrayIcon() override;

    bool Available() const override;
    void SetHandlers(Handlers handlers) override { m_handlers = std::move(handlers); }
    void Show() override;
    void SetToolTip(const QString& hint) override;
    void SetDriverStarted(bool started) override;
    void ShowMessage(const QString& title, const QString& message, base::NotifyLevel level) override;
    QMenu* Menu() const { return m_menu.get(); }

  private:
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_icon = nullptr;
    QAction* m_start = nullptr;
    QAction* m_stop = nullptr;
    Handlers m_handlers;
};

}  // namespace tambo::gui
