/*
 * Lays out the update strip of the main window in one row and redraws it from a plain state value.
 * The constructor builds the widgets once and leaves just the local version label visible. ShowBar
 * then overwrites text, colour and visibility together, so nothing of an earlier state stays
 * behind. The download button hands its click to the function given to SetDownloadHandler.
 */
#include "gui/update_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "gui/pictures.h"
#include "gui/qt_text.h"

namespace tambo::gui {

namespace {

QString ColourStyle(base::LabelColour colour) {
    switch (colour) {
        case base::LabelColour::Green:
            return QStringLiteral("color: #2f855a; font-weight: bold;");
        case base::LabelColour::Red:
            return QStringLiteral("color: #c53030; font-weight: bold;");
        default:
            // An empty style sheet also takes off the green or red left by an earlier state.
            return QString();
    }
}

}  // namespace

UpdateBarPanel::UpdateBarPanel(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("Panel_Actualizare"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_local = new QLabel;
    m_local->setObjectName(QStringLiteral("Label_Versiune_Locala"));
    m_online = new QLabel(QStringLiteral("Versiune Online:"));
    m_online->setObjectName(QStringLiteral("Versiune_sever"));
    m_online->setVisible(false);
    m_note = new QLabel;
    m_note->setObjectName(QStringLiteral("LabelNotaActualizare"));
    m_note->setWordWrap(true);
    m_note->setVisible(false);
    m_button = new QPushButton(QStringLiteral("Descarca versiune noua Tambo"));
    m_button->setObjectName(QStringLiteral("Button_Get_New_Version"));
    m_button->setIcon(PictureIcon("icon_download"));
    m_button->setVisible(false);
    // m_download is looked up at the click, so the handler can be set or replaced after
    // construction, and a click without one does nothing.
    QObject::connect(m_button, &QPushButton::clicked, this, [this] {
        if (m_download) {
            m_download();
        }
    });
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("ProgressBar1"));
    m_progress->setRange(0, 100);
    m_progress->setVisible(false);
    layout->addWidget(m_local);
    layout->addWidget(m_online);
    layout->addWidget(m_note, 1);
    layout->addWidget(m_progress);
    layout->addWidget(m_button);
}

void UpdateBarPanel::ShowLocalVersion(const QString& text) {
    m_local->setText(text);
}

void UpdateBarPanel::ShowBar(const base::UpdateBar& bar) {
    setVisible(bar.panelVisible);
    m_local->setText(Q(bar.localText));
    m_local->setStyleSheet(ColourStyle(bar.localColour));
    m_online->setVisible(bar.onlineVisible);
    m_online->setText(Q(bar.onlineText));
    m_online->setStyleSheet(ColourStyle(bar.onlineColour));
    m_button->setVisible(bar.downloadVisible);
    m_progress->setVisible(bar.progressVisible);
    // QProgressBar ignores a value outside the 0 to 100 set in the constructor and keeps the one
    // it had.
    m_progress->setValue(bar.progress);
    m_note->setVisible(!bar.note.empty());
    m_note->setText(Q(bar.note));
}

}  // namespace tambo::gui
