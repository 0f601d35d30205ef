#pragma once

#include <QDialog>
#include <memory>

#include "receipt/command_threads.h"
#include "reports/cash_operation.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace tambo::gui {

class Prompts;

// TF_Depuneri_Retragere: cash into or out of the drawer, with the register's cash on hand and a
// numeric pad for touch screens. Created for each use.
class TF_Depuneri_Retragere final : public QDialog {
  public:
    TF_Depuneri_Retragere(receipt::CommandThreadContext context, reports::CashKind kind, Prompts& prompts,
                          QWidget* parent = nullptr);
    ~TF_Depuneri_Retragere() override;

    const reports::CashOperation& Operation() const { return m_operation; }

  protected:
    void showEvent(QShowEvent* event) override;
    // Any key typed anywhere goes to the amount.
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QWidget* BuildPad();
    base::Money Typed() const;
    void Validate();
    void Query();
    void Send();

    receipt::CommandThreadContext m_context;
    reports::CashOperation m_operation;
    Prompts& m_prompts;
    QLabel* m_cashLine = nullptr;
    QLineEdit* m_amount = nullptr;
    QPushButton* m_action = nullptr;
    bool m_sending = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace tambo::gui
