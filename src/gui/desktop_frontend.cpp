/*
 * Provides the Qt desktop front end: one object owns the QApplication, the event loop and the main
 * window, and hands the last two out as the application's loop and view. The factory returns null
 * with a reason when no display is configured.
 */
#include <QApplication>
#include <cstdlib>

#include "app/application.h"
#include "app/frontend.h"
#include "gui/main_window.h"
#include "gui/qt_event_loop.h"

namespace tambo::app {

namespace {

class DesktopFrontend final : public Frontend {
  public:
    DesktopFrontend(int& argc, char** argv) : m_app(argc, argv), m_window(gui::TForm1::Seams{}) {}
    base::AppView& View() override { return m_window; }
    base::EventLoop& Loop() override { return m_loop; }
    void Attach(Application& application) override { m_window.Attach(application); }
    void Detach() override { m_window.Detach(); }
    void Run() override { m_loop.Run(); }

  private:
    // Qt needs the QApplication before any widget, so it is declared first and destroyed last.
    QApplication m_app;
    gui::QtEventLoop m_loop;
    gui::TForm1 m_window;
};

// An empty variable counts as unset. QT_QPA_PLATFORM alone is enough, so "offscreen" works without
// a display server.
bool HasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            return true;
        }
    }
    return false;
}

}  // namespace

std::unique_ptr<Frontend> MakeDesktopFrontend(int& argc, char** argv, std::string& reason) {
    if (!HasDisplay()) {
        reason = "No display (DISPLAY and WAYLAND_DISPLAY are not set): running headless";
        return nullptr;
    }
    QApplication::setApplicationName(QStringLiteral("Tambo - Driver Daisy"));
    QApplication::setQuitOnLastWindowClosed(false);  // the window hides in the tray
    return std::make_unique<DesktopFrontend>(argc, argv);
}

}  // namespace tambo::app
