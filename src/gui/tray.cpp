/*
 * Puts the program in the system tray and turns menu choices and clicks into calls of the
 * functions in m_handlers. Each handler is tested when its signal fires, so an unset one makes the
 * action do nothing. The scan state comes the other way, through SetDriverStarted.
 */
#include "gui/tray.h"

#include <QMenu>
#include <QSystemTrayIcon>

#include "gui/pictures.h"

namespace tambo::gui {

QtTrayIcon::QtTrayIcon() : m_menu(std::make_unique<QMenu>()) {
    m_icon = new QSystemTrayIcon(AppIcon(), this);
    m_start = m_menu->addAction(QStringLiteral("Start Scanare"));
    m_start->setObjectName(QStringLiteral("StartScanare"));
    m_stop = m_menu->addAction(QStringLiteral("Stop Scanare"));
    m_stop->setObjectName(QStringLiteral("StopScanare"));
    m_menu->addSeparator();
    QAction* exit = m_menu->addAction(QStringLiteral("Iesire Tambo"));
    exit->setObjectName(QStringLiteral("IesireTambo"));
    QObject::connect(m_start, &QAction::triggered, this, [this] {
        if (m_handlers.startScan) {
            m_handlers.startScan();
        }
    });
    QObject::connect(m_stop, &QAction::triggered, this, [this] {
        if (m_handlers.stopScan) {
            m_handlers.stopScan();
        }
    });
    QObject::connect(exit, &QAction::triggered, this, [this] {
        if (m_handlers.exit) {
            m_handlers.exit();
        }
    });
    QObject::connect(m_icon, &QSystemTrayIcon::activated, this,
                     [this](QSystemTrayIcon::ActivationReason reason) {
                         // Context is the click that opens the menu; other activations restore the
                         // window. A double click may also report a single one, so the restore
                         // handler must bear being called twice.
                         if (reason != QSystemTrayIcon::Context && m_handlers.restore) {
                             m_handlers.restore();
                         }
                     });
    QObject::connect(m_icon, &QSystemTrayIcon::messageClicked, this, [this] {
        if (m_handlers.restore) {
            m_handlers.restore();
        }
    });
    // The tray icon does not take ownership of the menu, so m_menu must keep it alive.
    m_icon->setContextMenu(m_menu.get());
    m_icon->setToolTip(QStringLiteral("Tambo Daisy"));
}

QtTrayIcon::~QtTrayIcon() = default;

bool QtTrayIcon::Available() const {
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void QtTrayIcon::Show() {
    m_icon->show();
}

void QtTrayIcon::SetToolTip(const QString& hint) {
    m_icon->setToolTip(hint);
}

// Leaves one of the two actions enabled; before the first call both are.
void QtTrayIcon::SetDriverStarted(bool started) {
    m_start->setEnabled(!started);
    m_stop->setEnabled(started);
}

void QtTrayIcon::ShowMessage(const QString& title, const QString& message, base::NotifyLevel level) {
    const auto icon = level == base::NotifyLevel::Error     ? QSystemTrayIcon::Critical
                      : level == base::NotifyLevel::Warning ? QSystemTrayIcon::Warning
                                                            : QSystemTrayIcon::Information;
    // The time is in milliseconds, ten seconds, and the desktop may disregard it.
    m_icon->showMessage(title, message, icon, 10000);
}

}  // namespace tambo::gui
