/*
 * Builds a help dialog that shows three steps side by side, each a picture with its text below,
 * and a single button to close it. The constructor does all the work from a small local table, so
 * a further step needs only a new row there.
 */
#include "gui/pc_connection_help.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/pictures.h"
#include "gui/widgets.h"

namespace tambo::gui {

TF_Popup_info_pc_connection::TF_Popup_info_pc_connection(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("TF_Popup_info_pc_connection"));
    const QString title = QStringLiteral("Info - Setare Imprimanta Fiscala in Mod CONEXIUNE PC");
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(HeadingLabel(title));
    auto* steps = new QGridLayout;
    // Each picture name serves both as the resource to load and as the label's object name, so it
    // has to exist among the program's pictures.
    const struct {
        const char* picture;
        QString text;
    } kSteps[] = {
        {"pc_mode_step1",
         QStringLiteral("1. Porniti casa de marcat si apasati tasta MOD pana cand pe ecran apare MENIU.")},
        {"pc_mode_step2", QStringLiteral("2. Cu tasta \u25bc alegeti CONEXIUNE PC.")},
        {"pc_mode_step3",
         QStringLiteral("3. Confirmati cu tasta TOTAL: pe ecran apare PC: ACTIV. Casa asteapta acum "
                        "comenzile calculatorului.")},
    };
    int column = 0;
    for (const auto& step : kSteps) {
        auto* picture = new QLabel;
        picture->setObjectName(QLatin1String(step.picture));
        // Has to come before LoadPngResource, which takes the drawing size from the label's
        // minimum size, here 240 by 160.
        picture->setMinimumSize(240, 160);
        LoadPngResource(picture, step.picture);
        auto* text = new QLabel(step.text);
        text->setWordWrap(true);
        text->setMaximumWidth(260);
        text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        steps->addWidget(picture, 0, column);
        steps->addWidget(text, 1, column);
        ++column;
    }
    layout->addLayout(steps);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("Inchide Informatie"));
    close->setObjectName(QStringLiteral("ButtonInchide"));
    close->setDefault(true);
    // Ends a modal run with Accepted; as the default button it also answers Enter.
    QObject::connect(close, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
}

}  // namespace tambo::gui
