/*
 * Answers the Prompts interface with Qt's standard modal boxes, each call returning once the user
 * has closed the box. The file and folder choosers return an empty string on cancel.
 */
#include "gui/prompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace tambo::gui {

void QtPrompts::Inform(QWidget* parent, const QString& text) {
    QMessageBox::information(parent, QStringLiteral("Tambo Daisy"), text);
}

void QtPrompts::Report(QWidget* parent, const QString& caption, const QString& text, bool error) {
    if (error) {
        QMessageBox::critical(parent, caption, text);
    } else {
        QMessageBox::information(parent, caption, text);
    }
}

// noDefault puts Enter on No instead of Yes. Escape counts as No either way, as Qt takes the No
// button for it.
bool QtPrompts::AskYesNo(QWidget* parent, const QString& caption, const QString& text, bool noDefault) {
    return QMessageBox::warning(parent, caption, text, QMessageBox::Yes | QMessageBox::No,
                                noDefault ? QMessageBox::No : QMessageBox::Yes) == QMessageBox::Yes;
}

QString QtPrompts::ChooseFolder(QWidget* parent, const QString& title, const QString& start) {
    return QFileDialog::getExistingDirectory(parent, title, start);
}

QString QtPrompts::ChoosePicture(QWidget* parent) {
    return QFileDialog::getOpenFileName(
        parent, QStringLiteral("Alege Imagine"), QString(),
        QStringLiteral("Imagini (*.png *.jpg *.jpeg *.bmp *.gif *.svg);;Toate (*)"));
}

}  // namespace tambo::gui
