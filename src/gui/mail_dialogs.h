#pragma once

#include <QDialog>
#include <memory>
#include <thread>

#include "mail/destinations.h"
#include "mail/mail_server_settings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

namespace tambo::gui {

class Prompts;

// TF_Ask_String: one mail destination, its address and the mails it wants.
class TF_Ask_String final : public QDialog {
  public:
    TF_Ask_String(const mail::DestinationList& list, const mail::DestinationEmailAddress& entry, bool adding,
                  const QString& title, const QString& fieldLabel, QWidget* parent = nullptr);
    mail::DestinationEmailAddress Result() const { return m_editor.Result(); }

  private:
    void Refresh();

    mail::DestinationEditor m_editor;
    QLabel* m_hint = nullptr;
    QPushButton* m_confirm = nullptr;
};

// TF_Mail_Server_Settings: the own SMTP server, saved on "Salveaza Modificari"; "Testeaza" sends
// a test mail on a thread of its own, so a slow server never holds the window.
class TF_Mail_Server_Settings final : public QDialog {
  public:
    TF_Mail_Server_Settings(mail::MailServerSettings& settings, Prompts& prompts, QWidget* parent = nullptr);
    ~TF_Mail_Server_Settings() override;

    // The controls from the settings, before every showing.
    void Load();
    bool Testing() const { return m_test.joinable() && !m_testDone; }

  private:
    mail::MailServerFields Fields() const;
    void Save();
    void Test();

    mail::MailServerSettings& m_settings;
    Prompts& m_prompts;
    QCheckBox* m_useOwn = nullptr;
    QWidget* m_panel = nullptr;
    QLineEdit* m_server = nullptr;
    QLineEdit* m_port = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_password = nullptr;
    QPushButton* m_testButton = nullptr;
    std::jthread m_test;
    bool m_testDone = true;
};

}  // namespace tambo::gui
