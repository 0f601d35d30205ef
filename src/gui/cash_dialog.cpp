/*
 * Moves cash into or out of the register's drawer from one amount field, with the rules held by a
 * CashOperation. On show the dialog asks the register for its cash; the reply goes to the
 * operation, which supplies the text line and decides whether the action button may be used. Keys
 * and pad both edit the amount field, and its change signal runs the same check. The end handlers
 * of both commands share a flag with the dialog, so a reply that comes after its destruction
 * leaves it alone.
 */
#include "gui/cash_dialog.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include "gui/numeric_pad.h"
#include "gui/pictures.h"
#include "gui/prompts.h"
#include "gui/qt_text.h"
#include "gui/widgets.h"

namespace tambo::gui {

TF_Depuneri_Retragere::TF_Depuneri_Retragere(receipt::CommandThreadContext context, reports::CashKind kind,
                                             Prompts& prompts, QWidget* parent)
    : QDialog(parent), m_context(context), m_operation(kind), m_prompts(prompts) {
    setObjectName(QStringLiteral("TF_Depuneri_Retragere"));
    setWindowTitle(Q(m_operation.Title()));
    auto* layout = new QVBoxLayout(this);
    auto* title = HeadingLabel(Q(m_operation.Title()), 1.3);
    title->setObjectName(QStringLiteral("LabelTitlu"));
    layout->addWidget(title);
    m_cashLine = new QLabel(QString::fromUtf8(reports::kCashQuerying.data(),
                                              static_cast<qsizetype>(reports::kCashQuerying.size())));
    m_cashLine->setObjectName(QStringLiteral("Label1"));
    m_cashLine->setWordWrap(true);
    layout->addWidget(m_cashLine);

    auto* amountRow = new QHBoxLayout;
    m_amount = new QLineEdit(QStringLiteral("0"));
    m_amount->setObjectName(QStringLiteral("InputEdit"));
    m_amount->setAlignment(Qt::AlignRight);
    QFont big = m_amount->font();
    big.setPointSizeF(big.pointSizeF() * 1.6);
    m_amount->setFont(big);
    // An amount with up to two decimals, "." or ","; a minus sign is let through so its rule can say no.
    m_amount->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("-?[0-9]{0,9}([.,][0-9]{0,4})?")), m_amount));
    auto* clear = new QPushButton(QStringLiteral("x"));
    clear->setObjectName(QStringLiteral("RzButton2"));
    // Push buttons in a dialog are auto-default, so without this Enter would press the clear
    // button while it has the focus.
    clear->setAutoDefault(false);
    amountRow->addWidget(m_amount, 1);
    amountRow->addWidget(clear);
    layout->addLayout(amountRow);
    layout->addWidget(BuildPad());

    m_action = new QPushButton;
    m_action->setObjectName(QStringLiteral("RzButton1"));
    m_action->setMinimumHeight(m_action->sizeHint().height() * 2);
    m_action->setFont(big);
    const reports::Rgb colour = m_operation.ButtonColour();
    m_action->setStyleSheet(
        QStringLiteral("QPushButton#RzButton1 { background-color: rgb(%1, %2, %3); color: black; }"
                       "QPushButton#RzButton1:disabled { color: #4a5568; }")
            .arg(colour.red)
            .arg(colour.green)
            .arg(colour.blue));
    m_action->setDefault(true);
    layout->addWidget(m_action);
    auto* exit = new QPushButton(QStringLiteral("Iesire"));
    exit->setObjectName(QStringLiteral("BitBtn2"));
    exit->setAutoDefault(false);
    layout->addWidget(exit, 0, Qt::AlignRight);

    // textChanged also fires for changes made by code, so the pad and the clear button need no
    // check of their own.
    QObject::connect(m_amount, &QLineEdit::textChanged, this, [this] { Validate(); });
    QObject::connect(m_amount, &QLineEdit::returnPressed, this, [this] {
        if (m_action->isEnabled()) {
            Send();
        }
    });
    QObject::connect(clear, &QPushButton::clicked, this, [this] {
        m_amount->setText(QStringLiteral("0"));
        m_amount->setFocus();
    });
    QObject::connect(m_action, &QPushButton::clicked, this, [this] { Send(); });
    // Leaving this way gives Accepted, the same result code as a completed send.
    QObject::connect(exit, &QPushButton::clicked, this, &QDialog::accept);
}

TF_Depuneri_Retragere::~TF_Depuneri_Retragere() {
    *m_alive = false;  // a command still running ends on its own and changes nothing here
}

QWidget* TF_Depuneri_Retragere::BuildPad() {
    return NumericPad(
        [this](const QString& key) {
            if (key == kPadErase) {
                m_amount->backspace();
                return;
            }
            // A lone 0 is a placeholder: pressing 5 gives "5" and not "05", while "." keeps it and
            // gives "0.".
            if (m_amount->text() == QStringLiteral("0") && key != QStringLiteral(".")) {
                m_amount->clear();
            }
            // insert replaces selected text and obeys the validator, so a second "." in "1.5" is
            // refused just as from the keyboard.
            m_amount->insert(key);
        },
        true);
}

void TF_Depuneri_Retragere::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    m_amount->setFocus();
    // With the 0 selected, the first digit typed replaces it.
    m_amount->selectAll();
    Query();
    // Runs after Query so that the button reflects the state QueryStarted has set.
    Validate();
}

void TF_Depuneri_Retragere::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        QDialog::keyPressEvent(event);
        return;
    }
    // A key that the focused widget did not use is given to the field, so the first digit is not
    // lost. If the field ignores it too, it comes back here through the parent; the field then has
    // the focus, and the key goes to QDialog instead of round again.
    if (!m_amount->hasFocus()) {
        m_amount->setFocus();
        QCoreApplication::sendEvent(m_amount, event);
        return;
    }
    QDialog::keyPressEvent(event);
}

// Validate and Send both read the amount here, so the amount checked and the amount sent are
// worked out the same way.
base::Money TF_Depuneri_Retragere::Typed() const {
    base::Money amount;
    std::string error;
    if (!reports::ParseCashAmount(Ansi(m_amount->text()), amount, error)) {
        return base::Money();  // nothing usable typed yet: as 0
    }
    return amount;
}

void TF_Depuneri_Retragere::Validate() {
    const reports::ActionButton button = m_operation.Validate(Typed());
    m_action->setText(Q(button.caption));
    // The m_sending part keeps the button off when the amount is edited during a send.
    m_action->setEnabled(button.enabled && !m_sending);
}

void TF_Depuneri_Retragere::Query() {
    m_operation.QueryStarted();
    m_cashLine->setText(Q(m_operation.CashLine()));
    auto thread = receipt::Thread_Command_Execution::Create(m_context, reports::kCashQueryLine,
                                                            reports::CashOperation::QueryFlags());
    // The handler holds its own copy of the shared pointer, so the flag can still be read when the
    // dialog is gone. It has to be tested before any member is used.
    thread->Start([this, alive = m_alive](receipt::CommandThread& ended) {
        if (!*alive) {
            return;
        }
        // The cast holds because this handler is given only to the Thread_Command_Execution
        // created above.
        auto& query = static_cast<receipt::Thread_Command_Execution&>(ended);
        std::string error = query.ErrorText();
        std::string cash;
        // back() must not be called on an empty list, so a success without results counts as a
        // failure here.
        bool ok = query.Success() && !query.Results().empty();
        if (ok) {
            const devicelink::CommandParameter* value =
                query.Results().back()->ParameterWithName("Cash", error);
            ok = value != nullptr;
            if (ok) {
                cash = value->Value;
            }
        }
        // The operation takes the reply first, since the cash line and the button are both worked
        // out from it. The message comes last, when the window already shows the outcome.
        m_operation.QueryEnded(ok, error, cash);
        m_cashLine->setText(Q(m_operation.CashLine()));
        Validate();
        if (!ok) {
            m_prompts.Inform(this, Q(error));
        }
    });
}

void TF_Depuneri_Retragere::Send() {
    // One Enter can arrive twice, through returnPressed and through the default button; this stops
    // a second command from moving the cash again.
    if (m_sending) {
        return;
    }
    m_sending = true;
    m_action->setEnabled(false);
    // The command line is built from the amount at this moment, so later edits do not change what
    // is sent.
    auto thread = receipt::Thread_Command_Execution::Create(m_context, m_operation.OperationLine(Typed()));
    thread->Start([this, alive = m_alive](receipt::CommandThread& ended) {
        if (!*alive) {
            return;
        }
        // Has to be reset before Validate, which would otherwise leave the button disabled. After
        // a failure the dialog stays open with the amount still in it.
        m_sending = false;
        Validate();
        if (ended.Success()) {
            accept();
            return;
        }
        m_prompts.Inform(this, Q(ended.ErrorText()));
    });
}

}  // namespace tambo::gui
