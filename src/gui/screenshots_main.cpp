// tambo_screenshots OUTDIR: the main window against the built-in register emulator, every page
// and every dialog drawn to OUTDIR/<name>.png at the screen's scale (QT_SCALE_FACTOR for 200 %).
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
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
#include "gui/auto_detect_dialog.h"
#include "gui/cash_dialog.h"
#include "gui/export_dialog.h"
#include "gui/final_export_dialog.h"
#include "gui/function_pages.h"
#include "gui/logo_dialog.h"
#include "gui/mail_dialogs.h"
#include "gui/main_window.h"
#include "gui/pc_connection_help.h"
#include "gui/qt_event_loop.h"
#include "gui/reports_dialog.h"

namespace {

using namespace tambo;

// Message boxes would wait for a person; here they go to stderr.
class LoggingPrompts final : public gui::Prompts {
  public:
    void Inform(QWidget*, const QString& text) override {
        std::cerr << "message: " << text.toStdString() << "\n";
    }
    void Report(QWidget*, const QString& caption, const QString& text, bool) override {
        std::cerr << "message (" << caption.toStdString() << "): " << text.toStdString() << "\n";
    }
    // Answers No without a word on stderr, so a step that asks first goes the declined way. The
    // two choosers below return an empty string, which callers take as cancelled.
    bool AskYesNo(QWidget*, const QString&, const QString&, bool) override { return false; }
    QString ChooseFolder(QWidget*, const QString&, const QString&) override { return {}; }
    QString ChoosePicture(QWidget*) override { return {}; }
};

// Pending events run first, so that layout changes and new texts are in the picture. grab()
// renders the widget itself, so it need not lie in front on the screen. The name
// "main-quick-panel" gives main-quick-panel.png in the folder; a failed write is reported and
// returned, and the caller goes on.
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

// The dialogs the window opens, each drawn on its own against the same register and settings.
bool SaveDialogs(app::Application& application, base::EventLoop& loop, gui::Prompts& prompts,
                 const std::filesystem::path& out, const std::filesystem::path& appFolder) {
    // main gets here only after Start has succeeded, so the controller and the settings are taken
    // as present.
    app::Controller& controller = *application.GetController();
    base::Settings& settings = *application.GetSettings();
    const receipt::CommandThreadContext context{controller.Link(), loop, controller.UserCommandHooks(), {}};
    bool ok = true;
    const auto today = [] {
        // floor drops the time of day. The system clock counts in UTC, so 22:30 UTC on 30 November
        // gives 30 November, whatever the local date is.
        return std::chrono::year_month_day(
            std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    };
    const auto shot = [&](QWidget& dialog, const std::string& name) {
        dialog.show();
        // Save stands to the left of && so that it runs even after an earlier failure; with ok
        // first, one failed picture would skip all the later ones.
        ok = Save(dialog, out, name) && ok;
        dialog.hide();
    };
    {
        gui::TF_Ask_String editor(controller.Destinations(), mail::DestinationEmailAddress{}, true,
                                  QStringLiteral("Adaugare adresa E-mail"), QStringLiteral("E-mail"));
        shot(editor, "dialog-destination");
    }
    {
        // The order of these locals matters: they are destroyed in reverse, the dialog first and
        // the clock last, so nothing outlives what it was built from.
        base::SystemClock clock;
        mail::MailServerSettings server(settings, clock);
        gui::TF_Mail_Server_Settings dialog(server, prompts);
        dialog.Load();
        // Ticked after Load, so that loading the stored settings cannot undo it.
        dialog.findChild<QCheckBox*>(QStringLiteral("CheckUseOwnSMTP"))->setChecked(true);
        shot(dialog, "dialog-mail-server");
    }
    for (const auto& [kind, name] : {std::pair{reports::CashKind::Deposit, "dialog-cash-in"},
                                     std::pair{reports::CashKind::Withdrawal, "dialog-cash-out"}}) {
        gui::TF_Depuneri_Retragere cash(context, kind, prompts);
        // Shown before the wait, because the label gets its "Numerar" text only while events are
        // processed. If ten seconds pass without it, the picture is still taken and ok turns
        // false.
        cash.show();
        // The object name is the only link to the widget: findChild returns null for an unknown
        // one, so a widget renamed in its window must be renamed here too.
        auto* line = cash.findChild<QLabel*>(QStringLiteral("Label1"));
        ok = gui::ProcessEventsUntil([&] { return line->text().startsWith(QStringLiteral("Numerar")); },
                                     std::chrono::seconds(10)) &&
             ok;
        cash.findChild<QLineEdit*>(QStringLiteral("InputEdit"))->setText(QStringLiteral("50"));
        shot(cash, name);
    }
    {
        gui::TFormaRapoarte reports(context, settings, prompts, today);
        // Without this the date fields would not show the period worked out from today.
        reports.Reset();
        shot(reports, "dialog-reports");
    }
    {
        // A logo of our own: the program's name in large letters.
        QImage picture(320, 90, QImage::Format_RGB32);
        // A new QImage has undefined pixels, so the background must be filled before drawing.
        picture.fill(Qt::white);
        QPainter painter(&picture);
        QFont font = painter.font();
        font.setPixelSize(56);
        font.setBold(true);
        painter.setFont(font);
        painter.drawText(picture.rect(), Qt::AlignCenter, QStringLiteral("TAMBO"));
        // The painter has to let go of the image before it is saved.
        painter.end();
        // LoadPicture takes a path, so the picture goes through a file in the temporary folder,
        // which main deletes at the end.
        const QString path = QString::fromStdString((appFolder / "logo.png").string());
        picture.save(path, "PNG");
        gui::TF_Load_Logo logo(context, prompts);
        ok = logo.LoadPicture(path) && ok;
        shot(logo, "dialog-logo");
    }
    {
        gui::TFormaExportXML exportWindow(
            controller.Export(),
            {[&controller](const std::filesystem::path& folder, std::string& error) {
                 return controller.MakeDeclarationPdf(folder, error);
             },
             controller.Log(),
             {}},
            prompts, today);
        exportWindow.Reset();
        shot(exportWindow, "dialog-export");
    }
    {
        base::SystemClock clock;
        mail::MailFolders folders(controller.Log(), clock);
        std::vector<std::string> addresses{"contabil@firma.ro"};
        // The export folder is only a path here; nothing in this block creates it.
        gui::TFFinal_Export_Manual final(appFolder / "Export_XML_Luna_11_2026", "Export_XML_Luna_11_2026",
                                         {folders, [&controller] { return controller.MailStatus(); },
                                          [&controller] { controller.ClearMailStatus(); }, "", addresses,
                                          [](const std::filesystem::path&) {}},
                                         prompts);
        shot(final, "dialog-final-export");
    }
    {
        gui::TF_Popup_info_pc_connection help;
        shot(help, "dialog-pc-connection");
    }
    {
        // A till whose register is not on any port: every row tells why, and "Reincearca".
        controller.Monitor().SetConnectionEditMode(true);
        // A port name inside the temporary folder, where nothing creates such a file, so the
        // search fails the same way on every machine, whatever is plugged in.
        const std::string missing = (appFolder / "ttyUSB9").string();
        gui::TF_Auto_Detect_Serial detect(controller.Link(), loop,
                                          [missing] { return std::vector<std::string>{missing}; });
        detect.show();
        auto* button = detect.findChild<QPushButton*>(QStringLiteral("Stop_Retry_Button"));
        // The button's caption marks the end of the search, so the picture waits for it and shows
        // the finished rows.
        ok = gui::ProcessEventsUntil([&] { return button->text() == QStringLiteral("Reincearca"); },
                                     std::chrono::seconds(10)) &&
             ok;
        shot(detect, "dialog-auto-detect");
        controller.Monitor().SetConnectionEditMode(false);
    }
    return ok;
}

}  // namespace

// Exit codes: 2 for wrong arguments, 1 when the setup, a counted wait or a picture failed, 0
// otherwise. After a successful start a failure does not stop the run; it only clears ok, so one
// run draws as much as it can.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: tambo_screenshots OUTDIR\n";
        return 2;
    }
    const std::filesystem::path out = std::filesystem::absolute(argv[1]);
    std::filesystem::create_directories(out);
    // mkdtemp writes the final name over the six X characters, so this must be a writable array
    // and not a pointer to a literal.
    char folderTemplate[] = "/tmp/tambo-shots-XXXXXX";
    if (mkdtemp(folderTemplate) == nullptr) {
        return 1;
    }
    const std::filesystem::path appFolder = folderTemplate;

    // The QApplication must exist before the event loop object and before the first widget.
    QApplication qt(argc, argv);
    // Windows are shown and hidden one after another here; hiding the last visible one must not
    // ask the application to quit.
    QApplication::setQuitOnLastWindowClosed(false);
    gui::QtEventLoop loop;
    gui::TForm1::Seams seams;
    auto promptsOwned = std::make_unique<LoggingPrompts>();
    // Taken before the move, which leaves promptsOwned empty. SaveDialogs uses this pointer while
    // the window that received the seams is still alive.
    gui::Prompts* prompts = promptsOwned.get();
    seams.prompts = std::move(promptsOwned);
    // Points into the temporary folder, so the autostart entry of the user running the tool is
    // left alone.
    seams.autostartEntry = appFolder / "autostart.desktop";
    gui::TForm1 window(std::move(seams));
    base::SystemClock clock;
    app::ApplicationOptions options;
    options.appFolder = appFolder;
    options.httpPort = 0;
    options.emulator = true;
    options.headless = false;
    // Declared after the window, the loop and the clock it is given, and so destroyed before them.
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
    // Not the end of the run: the pictures are still drawn, but ok stays false and the exit code
    // becomes 1.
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
        // The tab's object name goes into the file name: "TabCote" gives main-tab-TabCote.png.
        const QString name = tabs->widget(i)->objectName();
        if (name == QStringLiteral("TabCote")) {
            auto* rate = window.findChild<QLineEdit*>(QStringLiteral("EditCotaA"));
            // The rates field holds "-" until a value is there, so the picture waits up to ten
            // seconds for it.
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
    // Edit mode stays on while the three pages are drawn; it goes off before the connected page is
    // put back for the pictures that follow.
    application.GetController()->Monitor().SetConnectionEditMode(false);
    application.GetController()->Monitor().SetConnectionPage(
        static_cast<int>(base::ConnectionPage::Connected));

    ok = SaveDialogs(application, loop, *prompts, out, appFolder) && ok;

    application.GetController()->StartDriverCommand();
    // The result of this wait is not counted in ok: after five seconds the picture is taken either
    // way.
    gui::ProcessEventsUntil([&] { return application.GetController()->DriverStarted(); },
                            std::chrono::seconds(5));
    ok = Save(window, out, "main-driver-started") && ok;

    application.RequestExit();
    // Run returns only after Quit. If the exit request has already called it, Run skips the
    // application's loop and just runs the tasks still pending.
    loop.Run();
    // The window lets go of the application before it is stopped. The folder is deleted last,
    // because the application works in it; with the error code given, a failed deletion neither
    // throws nor changes the exit code.
    window.Detach();
    application.Stop();
    std::error_code ec;
    std::filesystem::remove_all(appFolder, ec);
    return ok ? 0 : 1;
}
