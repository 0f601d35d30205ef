#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/clock.h"
#include "base/logging.h"
#include "mail/mail_folders.h"
#include "mail/mail_server_settings.h"
#include "mail/smtp_client.h"

namespace tambo::mail {

inline constexpr char kStatusAllSent[] = "ALL SENT";
inline constexpr char kStatusError[] = "ERROR";

// What the sending thread asks of the program; both are run on the main thread by the owner.
class MailThreadOwner {
  public:
    virtual ~MailThreadOwner() = default;
    // The account and sender as the settings hold them now.
    virtual bool ReadMailRoute(MailRoute& route, std::string& error) = 0;
    virtual void MailStatusChanged(const std::string& status) = 0;
};

// The only sender of mail: every interval it takes one released job from "OutBox", sends it and
// files it in "SentBox", or in "ErrorBox" when its content is wrong. A job the server did not
// take stays for a later round. "sent" is written the moment the server has accepted a job, so
// a job is never sent twice, whatever happens to the process or the folders afterwards.
class Send_mail_thread {
  public:
    Send_mail_thread(base::Logger& log, const base::Clock& clock, MailThreadOwner& owner,
                     std::chrono::milliseconds interval = std::chrono::milliseconds(5000));
    ~Send_mail_thread();
    Send_mail_thread(const Send_mail_thread&) = delete;
    Send_mail_thread& operator=(const Send_mail_thread&) = delete;

    bool Start(std::string& error);
    void RequestStop();
    void Join();

    // One round of the loop: the next job sent, or "ALL SENT".
    void SendRound();

  private:
    void Execute();
    bool GetCurrentFoderToSend(std::filesystem::path& job);
    bool SendCurrentFolder(const std::filesystem::path& job, const MailRoute& route, std::string& error);
    bool FillMessage(const std::filesystem::path& job, const MailRoute& route, MailMessage& message,
                     std::string& error);
    bool AddSenderInfo(const MailRoute& route, MailMessage& message, std::string& error);
    bool AddDestinationsToMessage(const std::filesystem::path& job, MailMessage& message, std::string& error);
    bool AddSubjectToMessage(const std::filesystem::path& job, MailMessage& message, std::string& error);
    bool AddBodyToMessage(const std::filesystem::path& job, MailMessage& message, std::string& error);
    bool AddAttachments(const std::filesystem::path& job, MailMessage& message, std::string& error);
    bool WriteSentMarker(const std::filesystem::path& job);
    using BoxGetter = bool (MailFolders::*)(std::filesystem::path&, std::string&);
    // Into SentBox or ErrorBox, replacing a namesake there; false (logged) when it stays.
    bool MoveToBox(const std::filesystem::path& job, BoxGetter getBox, const char* step);
    void MoveToSent(const std::filesystem::path& job);
    void MoveToError(const std::filesystem::path& job, const std::string& text);
    void SetStatus(const std::string& status);

    base::Logger& m_log;
    const base::Clock& m_clock;
    MailThreadOwner& m_owner;
    const std::chrono::milliseconds m_interval;
    MailFolders m_folders;
    SmtpClient m_client;
    // Jobs that failed lately: the others get their turn first, so one job the server keeps
    // refusing does not hold up the queue.
    std::set<std::string> m_recentlyFailed;
    // Jobs the server accepted whose "sent" could not be written: never sent again in this run.
    std::set<std::string> m_sentUnmarked;
    std::atomic<bool> m_stopping{false};
    std::mutex m_waitLock;
    std::condition_variable m_wake;
    std::thread m_thread;
};

}  // namespace tambo::mail
