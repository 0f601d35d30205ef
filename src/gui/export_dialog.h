#pragma once

#include <QDialog>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "base/logging.h"
#include "export/export_period.h"
#include "export/export_window.h"

class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTabWidget;
class QWidget;

namespace tambo::gui {

class Prompts;

// TFormaExportXML: the fiscal-memory export of a month, a date range or a range of Z reports,
// over the program's export logic. One instance, reset at every manual showing; the automatic
// export runs through the same logic without showing it.
class TFormaExportXML final : public QDialog {
  public:
    struct Packaging {
        // The declaration PDF of an export folder.
        std::function<bool(const std::filesystem::path& folder, std::string& error)> makePdf;
        base::Logger& log;
        // The final export dialog for the packaged folder, over this window.
        std::function<void(QWidget* owner, const std::filesystem::path& folder,
                           const std::string& folderName)>
            showFinal;
    };

    TFormaExportXML(xmlexport::ExportWindowLogic& logic, Packaging packaging, Prompts& prompts,
                    std::function<std::chrono::year_month_day()> today, QWidget* parent = nullptr);
    ~TFormaExportXML() override;

    // Before each manual showing: the previous month, idle, the period page enabled.
    void Reset();
    // The period the controls give; none when no kind is selected.
    std::optional<xmlexport::ExportPeriod> Period() const;

  protected:
    void reject() override;

  private:
    QWidget* BuildPeriodPage();
    void ShowMonthDates();
    void SetRunning(bool running);
    void Stage(const std::string& text);
    void WorkerEnded(const xmlexport::ExportOutcome& worker, const std::filesystem::path& folder,
                     const std::string& folderName);
    void Packaged(bool ok, const std::string& result, const std::filesystem::path& folder,
                  const std::string& folderName);

    xmlexport::ExportWindowLogic& m_logic;
    Packaging m_packaging;
    Prompts& m_prompts;
    std::function<std::chrono::year_month_day()> m_today;
    bool m_busy = false;  // the logic runs, or the declaration is being packaged
    QTabWidget* m_periodTabs = nullptr;
    QRadioButton* m_monthly = nullptr;
    QRadioButton* m_byDate = nullptr;
    QRadioButton* m_byZ = nullptr;
    QStackedWidget* m_pages = nullptr;
    QSpinBox* m_month = nullptr;
    QSpinBox* m_year = nullptr;
    QDateEdit* m_start = nullptr;
    QDateEdit* m_stop = nullptr;
    QLineEdit* m_firstZ = nullptr;
    QLineEdit* m_lastZ = nullptr;
    QPushButton* m_startExport = nullptr;
    QPushButton* m_exit = nullptr;
    QWidget* m_status = nullptr;
    QLabel* m_stage = nullptr;
    std::jthread m_packager;  // last: joined before the widgets it reports to are gone
};

}  // namespace tambo::gui
