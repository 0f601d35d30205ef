/*
 * Opens the program's windows over the dark overlay, on behalf of the main window. The reports,
 * export and mail server windows are built on first use, kept, and refreshed by Reset or Load
 * before each showing, while the others are locals that end with the call. The kept windows and
 * their callbacks hold references into the controller, the settings and this object's own members,
 * so helper objects are created before the windows that use them.
 */
#include "gui/desktop_dialogs.h"

#include <chrono>

#include "app/controller.h"
#include "base/local_time.h"
#include "base/setting_keys.h"
#include "base/settings.h"
#include "gui/cash_dialog.h"
#include "gui/export_dialog.h"
#include "gui/final_export_dialog.h"
#include "gui/logo_dialog.h"
#include "gui/mail_dialogs.h"
#include "gui/overlay.h"
#include "gui/pc_connection_help.h"
#include "gui/reports_dialog.h"

namespace tambo::gui {

namespace {

receipt::CommandThreadContext ContextOf(app::Controller& controller) {
    return {controller.Link(), controller.Loop(), controller.UserCommandHooks(), {}};
}

std::chrono::year_month_day Today() {
    // The local calendar day: a report window opened just after midnight shows the right month.
    const std::tm tm = base::LocalTime(std::chrono::system_clock::now());
    // tm_year counts from 1900 and tm_mon from 0: 125 and 0 become January 2025.
    return std::chrono::year_month_day(std::chrono::year(tm.tm_year + 1900),
                                       std::chrono::month(static_cast<unsigned>(tm.tm_mon + 1)),
                                       std::chrono::day(static_cast<unsigned>(tm.tm_mday)));
}

}  // namespace

DesktopDialogs::DesktopDialogs(app::Controller& controller, base::Settings& settings, Prompts& prompts)
    : m_controller(controller), m_settings(settings), m_prompts(prompts) {}

// Defined here because the header only forward-declares the window and mail types, and unique_ptr
// needs them complete to delete them.
DesktopDialogs::~DesktopDialogs() = default;

void DesktopDialogs::Reports(QWidget* owner) {
    if (!m_reports) {
        // Today is passed as a function, not as a date, because the kept window may be opened
        // again on a later day.
        m_reports = std::make_unique<TFormaRapoarte>(ContextOf(m_controller), m_settings, m_prompts, Today);
    }
    m_reports->Reset();
    ShowModalWithOverlay(m_reports.get(), owner);
}

void DesktopDialogs::Cash(QWidget* owner, bool cashIn) {
    // A new window for each operation, so nothing entered for a deposit can turn up in a later
    // withdrawal.
    TF_Depuneri_Retragere cash(ContextOf(m_controller),
                               cashIn ? reports::CashKind::Deposit : reports::CashKind::Withdrawal,
                               m_prompts);
    ShowModalWithOverlay(&cash, owner);
}

void DesktopDialogs::Export(QWidget* owner) {
    if (!m_export) {
        // Created before the window because the callback below dereferences it. Its member is also
        // declared before m_export, so it is destroyed after the window.
        m_mailFolders = std::make_unique<mail::MailFolders>(m_controller.Log(), m_clock);
        TFormaExportXML::Packaging packaging{
            [this](const std::filesystem::path& folder, std::string& error) {
                return m_controller.MakeDeclarationPdf(folder, error);
            },
            m_controller.Log(),
            [this](QWidget* window, const std::filesystem::path& folder, const std::string& folderName) {
                // The addresses and the subject are read when the final window opens, not when the
                // callback is built, so edits made since the export window was created are
                // included.
                std::vector<std::string> addresses;
                for (const auto& destination : m_controller.Destinations().Entries()) {
                    addresses.push_back(destination.address);
                }
                ShowFinalExportWindow(window, folder, folderName,
                                      {*m_mailFolders,
                                       [this] { return m_controller.MailStatus(); },
                                       [this] { m_controller.ClearMailStatus(); },
                                       m_settings.Get(base::keys::kEMailSubject).GetValue(),
                                       std::move(addresses),
                                       {}},
                                      m_prompts);
            }};
        m_export =
            std::make_unique<TFormaExportXML>(m_controller.Export(), std::move(packaging), m_prompts, Today);
    }
    m_export->Reset();
    ShowModalWithOverlay(m_export.get(), owner);
}

bool DesktopDialogs::ExportVisible() const {
    // The window is created lazily, so before the first manual export there is none and the answer
    // is false.
    return m_export && m_export->isVisible();
}

bool DesktopDialogs::EditDestination(QWidget* owner, const std::string& address) {
    mail::DestinationList& list = m_controller.Destinations();
    const bool adding = address.empty();
    mail::DestinationEmailAddress* existing = adding ? nullptr : list.Find(address);
    if (!adding && existing == nullptr) {
        return false;  // the list logged "EditEmailAddress : Address not found"
    }
    TF_Ask_String editor(
        list, adding ? mail::DestinationEmailAddress{} : *existing, adding,
        adding ? QStringLiteral("Adaugare adresa E-mail") : QStringLiteral("Modificare adresa E-mail"),
        QStringLiteral("E-mail"));
    // Cancelling returns before the list is changed or saved.
    if (ShowModalWithOverlay(&editor, owner) != QDialog::Accepted) {
        return false;
    }
    if (adding) {
        // The entry is looked up again by its old address instead of through the earlier pointer,
        // since the list may have changed while the modal window was open.
        list.Add(editor.Result());
    } else if (auto* entry = list.Find(address)) {
        *entry = editor.Result();
    }
    list.Save();
    return true;
}

void DesktopDialogs::MailServer(QWidget* owner) {
    if (!m_mailServer) {
        // The window edits this object by reference, so it has to exist first.
        m_serverSettings = std::make_unique<mail::MailServerSettings>(m_settings, m_clock);
        m_mailServer = std::make_unique<TF_Mail_Server_Settings>(*m_serverSettings, m_prompts);
    }
    m_mailServer->Load();
    ShowModalWithOverlay(m_mailServer.get(), owner);
}

bool DesktopDialogs::Logo(QWidget* owner) {
    TF_Load_Logo logo(ContextOf(m_controller), m_prompts);
    return ShowModalWithOverlay(&logo, owner) == QDialog::Accepted;
}

void DesktopDialogs::PcConnectionHelp(QWidget* owner) {
    TF_Popup_info_pc_connection help;
    ShowModalWithOverlay(&help, owner);
}

}  // namespace tambo::gui
