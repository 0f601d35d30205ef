#pragma once

#include <QDialog>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "export/manual_packaging.h"

class QComboBox;
class QLabel;
class QPushButton;
class QTimer;

namespace tambo::gui {

class Prompts;

// TFFinal_Export_Manual: after a manual export, the folder and the declaration to open, and the
// whole export to send by e-mail. Created for each use.
class TFFinal_Export_Manual final : public QDialog {
  public:
    struct Services {
        mail::MailFolders& folders;
        std::function<std::string()> mailStatus;
        std::function<void()> clearMailStatus;
        std::string subjectSetting;          // "EMailSubject"
        std::vector<std::string> addresses;  // every destination's, in list order
        // The system's "open" for a folder or a file.
        std::function<void(const std::filesystem::path&)> open;
        std::chrono::milliseconds mailLimit = std::chrono::milliseconds(35000);
    };

    TFFinal_Export_Manual(std::filesystem::path exportFolder, std::string folderName, Services services,
                          Prompts& prompts, QWidget* parent = nullptr);
    ~TFFinal_Export_Manual() override;

  private:
    void CheckAddress();
    void Send();
    void PollMail();

    std::filesystem::path m_folder;
    std::string m_folderName;
    Services m_services;
    Prompts& m_prompts;
    xmlexport::DeclarationMailSend m_mail;
    QComboBox* m_address = nullptr;
    QPushButton* m_send = nullptr;
    QLabel* m_state = nullptr;
    QTimer* m_poll = nullptr;
    bool m_waiting = false;
};

// The final export dialog over the dark overlay, with the system's own "open".
void ShowFinalExportWindow(QWidget* owner, const std::filesystem::path& exportFolder,
                           const std::string& folderName, TFFinal_Export_Manual::Services services,
                           Prompts& prompts);

}  // namespace tambo::gui
