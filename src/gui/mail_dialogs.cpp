/*
 * Two mail dialogs: one edits a destination address with its two report options, the other edits
 * the SMTP server settings and can send a test mail. The first passes each change to its editor
 * object and redraws the hint and the confirm button from that object's answers. The second moves
 * values between the settings object and its widgets with Load and Fields, and both Save and Test
 * start from what is typed. The test mail goes out on a worker thread, and its result is queued
 * back to the dialog's own thread.
 */
#include "gui/mail_dialogs.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "gui/pictures.h"
#include "gui/prompts.h"
#include "gui/qt_text.h"
#include "gui/widgets.h"

namespace tambo::gui {

namespace {

// Both dialogs give their heading the same object name, so one style rule or lookup by name fits
// either.
QLabel* TitleLabel(const QString& text) {
    auto* label = HeadingLabel(text);
    label->setObjectName(QStringLiteral("LabelTitlu"));
    return label;
}

}  // namespace

// The editor is built from the entry first, because the confirm caption is read from it while the
// widgets are made. The widgets get the same starting values, so the two agree before the first
// edit.
TF_Ask_String::TF_Ask_String(const mail::DestinationList& list, const mail::DestinationEmailAddress& entry,
                             bool adding, const QString& title, const QString& fieldLabel, QWidget* parent)
    : QDialog(parent), m_editor(list, entry, adding) {
    setObjectName(QStringLiteral("TF_Ask_String"));
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(TitleLabel(title));
    auto* field = new QLabel(fieldLabel);
    field->setObjectName(QStringLiteral("Label1"));
    layout->addWidget(field);
    auto* address = new QLineEdit(Q(entry.address));
    address->setObjectName(QStringLiteral("Edit1"));
    // Wide enough for about 40 average characters in the current font, so the width follows the
    // font size.
    address->setMinimumWidth(address->fontMetrics().averageCharWidth() * 40);
    layout->addWidget(address);
    m_hint = new QLabel;
    m_hint->setObjectName(QStringLiteral("Label2"));
    m_hint->setStyleSheet(QStringLiteral("color: #718096;"));
    layout->addWidget(m_hint);
    auto* zReports = new QCheckBox(QStringLiteral("Primeste mail cu fiecare raport Z"));
    zReports->setObjectName(QStringLiteral("CheckBox1"));
    zReports->setChecked(entry.zReports);
    auto* monthly = new QCheckBox(QStringLiteral("Lunar primeste exportul pentru ANAF"));
    monthly->setObjectName(QStringLiteral("CheckBox2"));
    monthly->setChecked(entry.monthlyExport);
    layout->addWidget(zReports);
    layout->addWidget(monthly);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_confirm = new QPushButton(Q(m_editor.ConfirmCaption()));
    m_confirm->setObjectName(QStringLiteral("ButonOK"));
    m_confirm->setIcon(PictureIcon("icon_save"));
    m_confirm->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Anuleaza"));
    cancel->setObjectName(QStringLiteral("ButonAnulare"));
    buttons->addWidget(m_confirm);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    // Connected after the starting values are set, so filling the widgets does not count as an
    // edit. Each handler updates the editor first and then calls Refresh, which reads the new
    // state back.
    QObject::connect(address, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_editor.SetAddress(Ansi(text));
        Refresh();
    });
    QObject::connect(zReports, &QCheckBox::toggled, this, [this](bool on) {
        m_editor.SetZReports(on);
        Refresh();
    });
    QObject::connect(monthly, &QCheckBox::toggled, this, [this](bool on) {
        m_editor.SetMonthlyExport(on);
        Refresh();
    });
    QObject::connect(m_confirm, &QPushButton::clicked, this, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // No signal has fired yet, so the hint and the confirm button need this first call to match
    // the starting entry.
    Refresh();
}

void TF_Ask_String::Refresh() {
    m_hint->setText(Q(m_editor.Hint()));
    m_confirm->setEnabled(m_editor.ConfirmEnabled());
}

TF_Mail_Server_Settings::TF_Mail_Server_Settings(mail::MailServerSettings& settings, Prompts& prompts,
                                                 QWidget* parent)
    : QDialog(parent), m_settings(settings), m_prompts(prompts) {
    setObjectName(QStringLiteral("TF_Mail_Server_Settings"));
    setWindowTitle(QStringLiteral("Setari Server Mail"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(TitleLabel(QStringLiteral("Setari Server Mail")));
    m_useOwn = new QCheckBox(QStringLiteral("Foloseste server SMTP propriu"));
    m_useOwn->setObjectName(QStringLiteral("CheckUseOwnSMTP"));
    layout->addWidget(m_useOwn);
    m_panel = new QWidget;
    m_panel->setObjectName(QStringLiteral("Panel1"));
    auto* form = new QFormLayout(m_panel);
    m_server = new QLineEdit;
    m_server->setObjectName(QStringLiteral("EditServer"));
    m_port = new QLineEdit;
    m_port->setObjectName(QStringLiteral("EditPort"));
    // Accepts typing of zero to five digits; zero is included so that the box can be emptied.
    m_port->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), m_port));
    m_user = new QLineEdit;
    m_user->setObjectName(QStringLiteral("EditUser"));
    m_password = new QLineEdit;
    m_password->setObjectName(QStringLiteral("EditPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Server SMTP:"), m_server);
    form->addRow(QStringLiteral("Port:"), m_port);
    form->addRow(QStringLiteral("User:"), m_user);
    form->addRow(QStringLiteral("Parola:"), m_password);
    layout->addWidget(m_panel);
    auto* buttons = new QHBoxLayout;
    m_testButton = new QPushButton(QStringLiteral("Testeaza"));
    m_testButton->setObjectName(QStringLiteral("BitBtn1"));
    m_testButton->setIcon(PictureIcon("icon_mail"));
    auto* save = new QPushButton(QStringLiteral("Salveaza Modificari"));
    save->setObjectName(QStringLiteral("ButonOK"));
    save->setIcon(PictureIcon("icon_save"));
    auto* cancel = new QPushButton(QStringLiteral("Anuleaza"));
    cancel->setObjectName(QStringLiteral("ButonAnulare"));
    buttons->addWidget(m_testButton);
    buttons->addStretch(1);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // Follows later clicks only: toggled is emitted on a change of state, so Load sets the
    // starting visibility itself.
    QObject::connect(m_useOwn, &QCheckBox::toggled, m_panel, &QWidget::setVisible);
    QObject::connect(m_testButton, &QPushButton::clicked, this, [this] { Test(); });
    QObject::connect(save, &QPushButton::clicked, this, [this] { Save(); });
    QObject::connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Runs before the members are destroyed, so the worker is told to stop before its join is waited
// for. A result already queued is dropped, since Qt removes events posted to an object when it is
// destroyed.
TF_Mail_Server_Settings::~TF_Mail_Server_Settings() {
    m_test.request_stop();  // the SMTP client gives up at once; the jthread joins
}

// The constructor leaves the boxes empty; this fills them from the settings.
void TF_Mail_Server_Settings::Load() {
    const mail::MailServerFields fields = m_settings.Load();
    m_useOwn->setChecked(fields.useOwnServer);
    // Needed beside setChecked: with the box still unchecked and useOwnServer false nothing
    // toggles, and the panel would stay visible.
    m_panel->setVisible(fields.useOwnServer);
    m_server->setText(Q(fields.server));
    m_port->setText(Q(fields.port));
    m_user->setText(Q(fields.userName));
    m_password->setText(Q(fields.password));
}

mail::MailServerFields TF_Mail_Server_Settings::Fields() const {
    mail::MailServerFields fields;
    fields.useOwnServer = m_useOwn->isChecked();
    fields.server = Ansi(m_server->text());
    fields.port = Ansi(m_port->text());
    fields.userName = Ansi(m_user->text());
    fields.password = Ansi(m_password->text());
    return fields;
}

// On a failed save the dialog stays open with the entries intact, so they can be corrected; only
// success accepts it.
void TF_Mail_Server_Settings::Save() {
    std::string error;
    if (!m_settings.Save(Fields(), error)) {
        m_prompts.Inform(this, Q(error));
        return;
    }
    accept();
}

// Tests what is typed now, saved or not. Fields are read and the mail prepared here, before the
// worker starts, so the worker never reads a widget.
void TF_Mail_Server_Settings::Test() {
    if (Testing()) {
        return;
    }
    mail::MailServerSettings::TestMail mail;
    std::string message;
    if (!m_settings.PrepareTestMail(Fields(), mail, message)) {
        m_prompts.Inform(this, Q(message));
        return;
    }
    // A thread that has finished stays joinable until joined. The earlier worker queues its result
    // as its last step, so once that result has arrived this wait is short.
    if (m_test.joinable()) {
        m_test.join();
    }
    m_testButton->setEnabled(false);
    m_testDone = false;
    // The worker owns its copy of the mail and uses the dialog only as the target of the queued
    // call.
    m_test = std::jthread([this, mail = std::move(mail)](std::stop_token stop) {
        // The client gets a callable to ask whether to give up, tied to the stop request made in
        // the destructor.
        mail::SmtpClient client([stop] { return stop.stop_requested(); });
        std::string text;
        mail::MailServerSettings::SendPreparedTestMail(mail, client, text);
        if (stop.stop_requested()) {
            return;  // the window is going away
        }
        // Widgets may be touched only from the GUI thread, so the result is queued to run there.
        // The text is copied because the worker's own string is gone by then. The flag and the
        // button are reset before the message is shown.
        QMetaObject::invokeMethod(
            this,
            [this, text] {
                m_testDone = true;
                m_testButton->setEnabled(true);
                m_prompts.Inform(this, Q(text));
            },
            Qt::QueuedConnection);
    });
}

}  // namespace tambo::gui
