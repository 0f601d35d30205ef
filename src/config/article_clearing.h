#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "receipt/command_threads.h"

namespace tambo::config {

// A Z report, then every article stored in the register deleted.
inline constexpr std::string_view kClearArticlesReportLine = "69,1N";
inline constexpr std::string_view kClearArticlesLine = "107,DA";

// What clearing the articles needs from the main controller.
class ArticleClearingOwner {
  public:
    virtual ~ArticleClearingOwner() = default;
    virtual void SetArticleClearingRunning(bool running) = 0;
    virtual bool DriverStarted() const = 0;
    // As the Stop command: the window shows the driver stopped, the scan thread ends after its job.
    virtual void RequestDriverStop(int pendingAction) = 0;
    // Starts the driver as soon as no scanning thread runs any more.
    virtual void StartDriverWhenScanEnded() = 0;
};

// What the "Intretinere" page shows; called on the main thread.
class ArticleClearingView {
  public:
    virtual ~ArticleClearingView() = default;
    virtual void ButtonEnabled(bool enabled) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
};

// "Golire articole din casa". After a failure the button stays disabled and the controller's
// mark stays set until the program is started again: the register's state is then unknown.
class ArticleClearing {
  public:
    ArticleClearing(receipt::CommandThreadContext context, ArticleClearingOwner& owner,
                    ArticleClearingView& view);
    ~ArticleClearing();
    ArticleClearing(const ArticleClearing&) = delete;
    ArticleClearing& operator=(const ArticleClearing&) = delete;

    bool Running() const { return m_running; }
    void Start();

  private:
    void Ended(bool success, const std::string& error);

    receipt::CommandThreadContext m_context;
    ArticleClearingOwner& m_owner;
    ArticleClearingView& m_view;
    bool m_running = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambo::config
