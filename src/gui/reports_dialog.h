#pragma once

#include <QDialog>
#include <chrono>
#include <functional>
#include <memory>

#include "base/settings.h"
#include "receipt/command_threads.h"
#include "reports/reports_panel.h"

class QComboBox;
class QFormLayout;
class QVBoxLayout;
class QDateEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;

namespace tambo::gui {

class Prompts;

// TFormaRapoarte: the standard reports and the periodic ones by date or by Z number, printed on
// the register or read into the window line by line. One instance, reset at every showing.
class TFormaRapoarte final : public QDialog, public reports::ReportsPanelView {
  public:
    TFormaRapoarte(receipt::CommandThreadContext context, base::Settings& settings, Prompts& prompts,
                   std::function<std::chrono::year_month_day()> today, QWidget* parent = nullptr);
    ~TFormaRapoarte() override;

    // Before each showing: the date page, last month, idle, empty memos.
    void Reset();
    reports::ReportsPanel& Panel() { return m_panel; }

    // ReportsPanelView
    void BusyChanged(bool busy) override;
    void StopButtonVisible(bool visible) override;
    void MemoCleared() override;
    void LineAdded(const std::string& line) override;
    void ShowError(const std::string& error) override;

  protected:
    void reject() override;

  private:
    QWidget* BuildDatePage();
    QWidget* BuildZPage();
    QWidget* BuildStandardPage();
    // The print and display buttons and the memo under a periodic page's fields.
    QPlainTextEdit* FinishPeriodicPage(QVBoxLayout* layout, QFormLayout* form, const char* printName,
                                       const char* showName, const char* memoName);
    void ChoosePage(reports::ReportPage page);
    void ReadFields();
    void Print();
    void Display();
    QPlainTextEdit* ActiveMemo() const;

    base::Settings& m_settings;
    Prompts& m_prompts;
    std::function<std::chrono::year_month_day()> m_today;
    reports::ReportsPanel m_panel;
    QRadioButton* m_byDate = nullptr;
    QRadioButton* m_byZ = nullptr;
    QRadioButton* m_standard = nullptr;
    QStackedWidget* m_pages = nullptr;
    QDateEdit* m_start = nullptr;
    QDateEdit* m_stop = nullptr;
    QComboBox* m_dateDetail = nullptr;
    QSpinBox* m_firstZ = nullptr;
    QSpinBox* m_lastZ = nullptr;
    QComboBox* m_zDetail = nullptr;
    QPlainTextEdit* m_dateMemo = nullptr;
    QPlainTextEdit* m_zMemo = nullptr;
    QProgressBar* m_busy = nullptr;
    QPushButton* m_stopDisplay = nullptr;
    QPushButton* m_exit = nullptr;
    std::vector<QPushButton*> m_periodicButtons;
};

}  // namespace tambo::gui
