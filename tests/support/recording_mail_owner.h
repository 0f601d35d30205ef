#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/settings.h"
#include "mail/mail_server_settings.h"
#include "mail/send_mail_thread.h"

namespace tambo::testing {

// The mail sender's owner as the program is: the route read from the settings, every status
// kept (the sender calls from its own thread).
class RecordingMailOwner final : public mail::MailThreadOwner {
  public:
    explicit RecordingMailOwner(base::Settings& settings) : m_settings(settings) {}

    bool ReadMailRoute(mail::MailRoute& route, std::string& error) override {
        std::lock_guard lock(m_lock);
        return mail::ReadMailRoute(m_settings, route, error);
    }
    void MailStatusChanged(const std::string& status) override {
        std::lock_guard lock(m_lock);
        m_statuses.push_back(status);
    }
    std::string LastStatus() {
        std::lock_guard lock(m_lock);
        return m_statuses.empty() ? "" : m_statuses.back();
    }
    size_t StatusCount() {
        std::lock_guard lock(m_lock);
        return m_statuses.size();
    }

  private:
    base::Settings& m_settings;
    std::mutex m_lock;
    std::vector<std::string> m_statuses;
};

}  // namespace tambo::testing
