// tambo_screenshots OUTDIR: the main window against the built-in register emulator, every page
// drawn to OUTDIR/<name>.png at the screen's scale (QT_SCALE_FACTOR for 200 %).
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>

#include "app/application.h"
#include "app/controller.h"
#include "base/clock.h"
#include "gui/function_pages.h"
#include "gui/main_window.h"
#include "gui/qt_event_loop.h"

namespace {

using namespace tambo;

// Message boxes would wait for a person; here they go to stderr.
class LoggingPrompts final : public gui::Prompts {
  public:
    void Inform(QWidget*, const QString& text) override {
        std::cerr << "message: " << text.toStdString() << "\n";
    }
    bool AskYesNo(QWidget*, const QString&, const QString&, bool) override { return false; }
    QString ChooseFolder(QWidget*, const QString&) override { return {}; }
    QString ChoosePicture(QWidget*) override { return {}; }
};

bool Save(QWidget& window, const std::filesystem::path& folder, const std::string& name) {
    QCoreApplication::processEvents();
    const auto path = folder / (name + ".png");
    if (!window.grab().save(QString::fromStdString(path.string()))) {
        std::cerr << "tambo_screenshots: cannot write " << path << "\n";
        return false;
    }
    std::cout << path.string() << "\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tambo_screenshots OUTDIR\n";
        return 2;
    }
    const std::filesystem::path out = std::filesystem::absolute(argv[1]);
    std::filesystem::create_directories(out);
    char folderTemplate[] = "/tmp/tambo-shots-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) {
        return 1;
    }
    const std::filesystem::path appFolder = folderTemplate;

    QApplication qt(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    gui::QtEventLoop loop;
    gui::TForm1::Seams seams;
    seams.prompts = std::make_unique<LoggingPrompts>();
    seams.autostartEntry = appFolder / "autostart.desktop";
    gui::TForm1 window(std::move(seams));
    base::SystemClock clock;
    app::ApplicationOptions options;
    options.appFolder = appFolder;
    options.httpPort = 0;
    options.emulator = true;
    options.headless = false;
    app::Application application(options, window, loop, clock);
    std::string error;
    if (!application.Start(error)) {
        std::cerr << "tambo_screenshots: " << error << "\n";
        return 1;
    }
    window.Attach(application);
    window.resize(1100, 760);
    // Identified: the model first, then the header lines with the shop's code.
    auto* cif = window.findChild<QLabel*>(QStringLiteral("LabelCif"));
    bool ok =
        gui::ProcessEventsUntil([&] { return cif->text() != QStringLiteral("-"); }, std::chrono::seconds(20));
    if (!ok) {
        std::cerr << "tambo_screenshots: the emulated register was not identified\n";
    }
    ok = Save(window, out, "main-quick-panel") && ok;

    window.Pages().ToggleQuickPanel();
    auto* tabs = window.findChild<QTabWidget*>(QStringLiteral("PageControllerFunctii"));
    for (int i = 0; i < tabs->count(); ++i) {
        if (!tabs->isTabVisible(i)) {
            continue;
        }
        tabs->setCurrentIndex(i);
        const QString name = tabs->widget(i)->objectName();
        if (name == QStringLiteral("TabCote")) {
            auto* rate = window.findChild<QLineEdit*>(QStringLiteral("EditCotaA"));
            ok = gui::ProcessEventsUntil([&] { return rate->text() != QStringLiteral("-"); },
                                         std::chrono::seconds(10)) &&
                 ok;
        }
        ok = Save(window, out, "main-tab-" + name.toStdString()) && ok;
    }
    tabs->setCurrentIndex(0);

    // The connection pages a till shows when the register is away or unusable.
    for (const auto& [page, name] : {std::pair{base::ConnectionPage::NoConfiguration, "no-configuration"},
                                     std::pair{base::ConnectionPage::ConnectionError, "connection-error"},
                                     std::pair{base::ConnectionPage::UsbError, "usb-error"}}) {
        application.GetController()->Monitor().SetConnectionEditMode(true);
        application.GetController()->Monitor().SetConnectionPage(static_cast<int>(page));
        ok = Save(window, out, std::string("main-connection-") + name) && ok;
    }
    application.GetController()->Monitor().SetConnectionEditMode(false);
    application.GetController()->Monitor().SetConnectionPage(
        static_cast<int>(base::ConnectionPage::Connected));

    application.GetController()->StartDriverCommand();
    gui::ProcessEventsUntil([&] { return application.GetController()->DriverStarted(); },
                            std::chrono::seconds(5));
    ok = Save(window, out, "main-driver-started") && ok;

    application.RequestExit();
    loop.Run();
    window.Detach();
    application.Stop();
    std::error_code ec;
    std::filesystem::remove_all(appFolder, ec);
    return ok ? 0 : 1;
}
