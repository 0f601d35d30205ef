/*
 * Offers the next steps after a finished manual export: mail it, open its folder or open the
 * declaration PDF. The constructor builds the controls, and CheckAddress keeps the send button in
 * step with the typed address. Send hands the export to m_mail, after which PollMail asks for the
 * state on each timer tick until it is no longer Waiting. The two sides share m_waiting: while it
 * is set, CheckAddress leaves the button alone. ShowFinalExportWindow supplies a default open
 * service when none is given and runs the dialog over its owner.
 */
#include "gui/final_export_dialog.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "gui/overlay.h"
#include "gui/pictures.h"
#include "gui/prompts.h"
#include "gui/qt_text.h"
#include "gui/widgets.h"
#include "mail/destinations.h"

namespace tambo::gui {

namespace fs = std::filesystem;

namespace {
constexpr char kDeclarationFile[] = "A4200_De_Semnat.p7b.pdf";
// Time between two questions to m_mail; the default mailLimit of 35000 ms spans about 116 of these
// intervals.
constexpr auto kPollEvery = std::chrono::milliseconds(300);
}  // namespace

// The mail sender is initialised from m_services, not from the services parameter, which has been
// moved from by then. This relies on m_services being declared before m_mail in the class. The
// folders reference inside the services must outlive the dialog.
TFFinal_Export_Manual::TFFinal_Export_Manual(fs::path exportFolder, std::string folderName, Services services,
                                             Prompts& prompts, QWidget* parent)
    : QDialog(parent),
      m_folder(std::move(exportFolder)),
      m_folderName(std::move(folderName)),
      m_services(std::move(services)),
      m_prompts(prompts),
      m_mail(m_services.folders, m_services.mailStatus, m_services.subjectSetting, m_services.mailLimit) {
    setObjectName(QStringLiteral("TFFinal_Export_Manual"));
    setWindowTitle(QStringLiteral("Export XML"));
    setMinimumWidth(480);  // the two heading lines and an address fit without wrapping
    auto* layout = new QVBoxLayout(this);
    auto* title = HeadingLabel(QStringLiteral("Exportul manual a fost efectuat cu succes\n"
                                              "Ce doriti sa faceti in continuare cu declaratia?"),
                               1.2);
    title->setObjectName(QStringLiteral("Label5"));
    layout->addWidget(title);

    auto* group = new QGroupBox(QStringLiteral("Trimite prin Email"));
    group->setObjectName(QStringLiteral("GroupEmail"));
    auto* groupLayout = new QVBoxLayout(group);
    m_address = new QComboBox;
    m_address->setObjectName(QStringLiteral("ComboBox1"));
    m_address->setEditable(true);
    m_address->setInsertPolicy(QComboBox::NoInsert);
    for (const std::string& address : m_services.addresses) {
        m_address->addItem(Q(address));
    }
    m_send = new QPushButton;
    m_send->setObjectName(QStringLiteral("Button1"));
    m_send->setIcon(PictureIcon("icon_mail"));
    m_state = new QLabel;
    m_state->setObjectName(QStringLiteral("LabelStare"));
    m_state->setWordWrap(true);
    groupLayout->addWidget(m_address);
    groupLayout->addWidget(m_send);
    groupLayout->addWidget(m_state);
    layout->addWidget(group);

    auto* openFolder = new QPushButton(QStringLiteral("Deschide folderul exportului"));
    openFolder->setObjectName(QStringLiteral("Button2"));
    openFolder->setIcon(PictureIcon("icon_folder"));
    auto* view = new QPushButton(QStringLiteral("Vizualizeaza declaratia A4200"));
    view->setObjectName(QStringLiteral("Button3"));
    auto* exit = new QPushButton(QStringLiteral("Iesire"));
    exit->setObjectName(QStringLiteral("Button4"));
    exit->setIcon(PictureIcon("icon_exit"));
    // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would then press
    // whichever had the focus. The height becomes one and a half times the hint, so 24 pixels
    // become 36.
    for (auto* button : {m_send, openFolder, view, exit}) {
        button->setAutoDefault(false);
        button->setMinimumHeight(button->sizeHint().height() * 3 / 2);
    }
    m_send->setDefault(true);  // Enter sends, once the address is valid
    layout->addWidget(openFolder);
    layout->addWidget(view);
    layout->addWidget(exit);

    m_poll = new QTimer(this);
    m_poll->setInterval(kPollEvery);
    QObject::connect(m_poll, &QTimer::timeout, this, [this] { PollMail(); });
    QObject::connect(m_address, &QComboBox::editTextChanged, this, [this] { CheckAddress(); });
    QObject::connect(m_send, &QPushButton::clicked, this, [this] { Send(); });
    QObject::connect(openFolder, &QPushButton::clicked, this, [this] { m_services.open(m_folder); });
    QObject::connect(view, &QPushButton::clicked, this,
                     [this] { m_services.open(m_folder / kDeclarationFile); });
    QObject::connect(exit, &QPushButton::clicked, this, &QDialog::accept);
    // The addresses were added before editTextChanged was connected, so the button's first caption
    // and state have to be set by hand here.
    CheckAddress();
}

TFFinal_Export_Manual::~TFFinal_Export_Manual() = default;

void TFFinal_Export_Manual::CheckAddress() {
    if (m_waiting) {
        return;  // the button stays off until the mail's wait ends
    }
    const bool valid = mail::ValidEmailAddress(Ansi(m_address->currentText()));
    m_send->setEnabled(valid);
    m_send->setText(valid ? QStringLiteral("Trimite declaratia prin Email")
                          : QStringLiteral("Introduceti o adresa de Email valida"));
}

void TFFinal_Export_Manual::Send() {
    m_send->setEnabled(false);
    std::string error;
    const std::string address = Ansi(m_address->currentText());
    // A refused start leaves m_waiting false and the timer stopped, so the button is enabled again
    // and the user can retry with the address still in the box.
    if (!m_mail.Start(m_folder, m_folderName, address, std::chrono::steady_clock::now(), error)) {
        m_prompts.Inform(this, Q(error));
        m_send->setEnabled(true);
        return;
    }
    m_services.clearMailStatus();
    // Set before the first poll, because PollMail clears the flag itself when the wait is over.
    // Polling right away fills the state line without waiting for the first tick.
    m_waiting = true;
    PollMail();
    m_poll->start();
}

void TFFinal_Export_Manual::PollMail() {
    std::string line;
    const auto state = m_mail.Poll(std::chrono::steady_clock::now(), line);
    m_state->setText(Q(line));
    const char* colour = state == xmlexport::DeclarationMailSend::State::Sent     ? "green"
                         : state == xmlexport::DeclarationMailSend::State::Failed ? "red"
                                                                                  : "black";
    m_state->setStyleSheet(QStringLiteral("color: %1;").arg(QLatin1String(colour)));
    if (state == xmlexport::DeclarationMailSend::State::Waiting) {
        return;
    }
    m_poll->stop();
    // Cleared before the address is touched: emptying the box emits editTextChanged, and
    // CheckAddress would return early if the wait still counted as running. Only a sent mail
    // empties the box; after a failure the address stays for another try.
    m_waiting = false;
    if (state == xmlexport::DeclarationMailSend::State::Sent) {
        m_address->setCurrentIndex(-1);
        m_address->clearEditText();
    }
    CheckAddress();
}

void ShowFinalExportWindow(QWidget* owner, const fs::path& exportFolder, const std::string& folderName,
                           TFFinal_Export_Manual::Services services, Prompts& prompts) {
    // Fills in only a missing opener, so a caller can pass its own. The check comes before the
    // services are moved into the dialog.
    if (!services.open) {
        services.open = [](const fs::path& path) {
            QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string())));
        };
    }
    TFFinal_Export_Manual dialog(exportFolder, folderName, std::move(services), prompts);
    ShowModalWithOverlay(&dialog, owner);
}

}  // namespace tambo::gui
