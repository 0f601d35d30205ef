#pragma once

#include <memory>
#include <string>

#include "base/settings.h"
#include "receipt/command_threads.h"

namespace tambo::config {

// What the quick operations show; called on the main thread.
class QuickOperationsView {
  public:
    virtual ~QuickOperationsView() = default;
    // Both "Raport Z" buttons (the page's and the quick panel's).
    virtual void ZButtonsEnabled(bool enabled) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
};

// "Raport X", "Raport Z" and "Deschide Sertar" of the quick operations. Main thread only.
class QuickOperations {
  public:
    QuickOperations(receipt::CommandThreadContext context, base::Settings& settings,
                    QuickOperationsView& view);
    ~QuickOperations();
    QuickOperations(const QuickOperations&) = delete;
    QuickOperations& operator=(const QuickOperations&) = delete;

    void RaportX();
    // A second Z is never started while one runs: the buttons are off until it ends.
    void RaportZ();
    void OpenDrawer();
    bool ZRunning() const { return m_zRunning; }

  private:
    void Run(std::string_view line, bool zReport);

    receipt::CommandThreadContext m_context;
    base::Settings& m_settings;
    QuickOperationsView& m_view;
    bool m_zRunning = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambo::config
