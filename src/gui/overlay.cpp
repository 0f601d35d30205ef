#include "gui/overlay.h"

#include <QApplication>
#include <QPainter>

namespace tambo::gui {

TFBlack::TFBlack(QWidget* owner) : QWidget(owner) {
    setObjectName(QStringLiteral("TFBlack"));
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    setGeometry(owner->rect());
}

void TFBlack::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 180));
}

int ShowModalWithOverlay(QDialog* window, QWidget* owner) {
    if (window == nullptr) {
        return QDialog::Rejected;
    }
    if (owner == nullptr) {
        owner = QApplication::activeWindow();
    }
    if (owner == nullptr) {
        return window->exec();
    }
    // A child pane covering the owner's client area: it follows the owner and needs no window
    // manager support for translucent top-level windows.
    TFBlack overlay(owner);
    overlay.show();
    overlay.raise();
    window->adjustSize();
    const QRect frame = owner->frameGeometry();
    window->move(frame.left() + (frame.width() - window->width()) / 2,
                 frame.top() + (frame.height() - window->height()) / 2);
    const int result = window->exec();
    overlay.hide();
    return result;
}

}  // namespace tambo::gui
