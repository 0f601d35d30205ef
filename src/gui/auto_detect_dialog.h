#pragma once

#include <QDialog>
#include <memory>
#include <string>

#include "app/port_detection.h"
#include "devicelink/port_search.h"

class QLabel;
class QProgressBar;
class QPushButton;
class QTreeWidget;

namespace tambo::gui {

// TF_Auto_Detect_Serial: every serial port probed at once, each row's state as it goes; the
// window closes with OK as soon as one port answers.
class TF_Auto_Detect_Serial final : public QDialog, public devicelink::PortSearchListener {
  public:
    TF_Auto_Detect_Serial(devicelink::DeviceLink& link, base::EventLoop& loop,
                          devicelink::PortSearch::PortLister ports, QWidget* parent = nullptr);
    ~TF_Auto_Detect_Serial() override;

    std::string FoundPort() const { return m_search->Snapshot().foundPort; }

    // PortSearchListener
    void RowsFilled(const std::vector<std::string>& ports) override;
    void RowStateChanged(int row, const std::string& state) override;
    void RowFound(int row) override;
    void StopRetryButtonChanged(const std::string& caption, bool enabled) override;
    void ExitButtonChanged(bool enabled) override;
    void ProgressChanged(int position, int maximum, bool visible) override;
    void Finished(devicelink::PortSearchResult result) override;

  protected:
    void showEvent(QShowEvent* event) override;
    // Escape is "Iesire": during a search it waits for the probes to end.
    void reject() override;

  private:
    QTreeWidget* m_rows = nullptr;
    QProgressBar* m_progress = nullptr;
    QPushButton* m_stopRetry = nullptr;
    QPushButton* m_exit = nullptr;
    std::unique_ptr<devicelink::PortSearch> m_search;  // last: stopped before the widgets go
};

// The detection as the desktop shows it: the window over the dark overlay.
class WindowPortDetection final : public app::PortDetection {
  public:
    WindowPortDetection(devicelink::DeviceLink& link, base::EventLoop& loop,
                        devicelink::PortSearch::PortLister ports, QWidget* owner);
    void Run(DoneHandler done) override;

  private:
    devicelink::DeviceLink& m_link;
    base::EventLoop& m_loop;
    devicelink::PortSearch::PortLister m_ports;
    QWidget* m_owner;
    bool m_running = false;
};

}  // namespace tambo::gui
