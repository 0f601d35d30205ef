#pragma once

#include <QLabel>
#include <QString>

namespace tambo::gui {

// A window's or a page's heading: the label font, bold and larger by the given factor.
inline QLabel* HeadingLabel(const QString& text, qreal scale = 1.2) {
    auto* label = new QLabel(text);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    font.setBold(true);
    label->setFont(font);
    label->setWordWrap(true);
    return label;
}

}  // namespace tambo::gui
