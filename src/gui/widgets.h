#pragma once

#include <QDateEdit>
#include <QLabel>
#include <QRadioButton>
#include <QString>
#include <functional>
#include <utility>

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

// A named radio button; `chosen` runs each time it becomes the checked one.
inline QRadioButton* ChoiceRadio(const QString& caption, const char* name, QObject* context,
                                 std::function<void()> chosen) {
    auto* radio = new QRadioButton(caption);
    radio->setObjectName(QLatin1String(name));
    QObject::connect(radio, &QRadioButton::toggled, context, [chosen = std::move(chosen)](bool on) {
        if (on) {
            chosen();
        }
    });
    return radio;
}

// The period's "De la" and "Pana la" dates, both included: dd.MM.yyyy with a calendar.
inline std::pair<QDateEdit*, QDateEdit*> PeriodDatePickers() {
    auto* start = new QDateEdit;
    start->setObjectName(QStringLiteral("DateTimePickerStart"));
    auto* stop = new QDateEdit;
    stop->setObjectName(QStringLiteral("DateTimePickerStop"));
    for (auto* date : {start, stop}) {
        date->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        date->setCalendarPopup(true);
    }
    return {start, stop};
}

}  // namespace tambo::gui
