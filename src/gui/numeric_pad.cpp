/*
 * Builds a touch keypad and turns its keys into key events for the focused field. The pad only
 * reports a key's text through onKey; a caller can pass that text on to TypeIntoFocusedField. This
 * works because the keys refuse the focus, which leaves it on the field.
 */
#include "gui/numeric_pad.h"

#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QPushButton>

namespace tambo::gui {

QWidget* NumericPad(std::function<void(const QString& key)> onKey, bool withPoint) {
    auto* pad = new QWidget;
    pad->setObjectName(QStringLiteral("TouchKeyboard2"));
    auto* grid = new QGridLayout(pad);
    const QString keys[] = {"7", "8", "9", "4", "5", "6", "1", "2", "3", "0", ".", kPadErase};
    for (int i = 0; i < 12; ++i) {
        auto* key = new QPushButton(keys[i]);
        key->setObjectName(QStringLiteral("PadKey") + QString::number(i));
        key->setFocusPolicy(Qt::NoFocus);
        key->setAutoDefault(false);
        key->setMinimumSize(56, 44);
        // An unwanted point stays as a blank, disabled key, so the zero and the erase key keep
        // their places.
        if (keys[i] == QStringLiteral(".") && !withPoint) {
            key->setEnabled(false);
            key->setText(QString());
        }
        // The text is copied, as the array ends with this function.
        QObject::connect(key, &QPushButton::clicked, pad, [onKey, text = keys[i]] { onKey(text); });
        grid->addWidget(key, i / 3, i % 3);
    }
    return pad;
}

void TypeIntoFocusedField(const QString& key) {
    QWidget* field = QApplication::focusWidget();
    if (field == nullptr) {
        return;
    }
    const bool erase = key == kPadErase;
    // "7" gives Key_0 + 7, and "." lies two below "0", just as Key_Period lies two below Key_0.
    // The key must not be empty.
    const int code = erase ? Qt::Key_Backspace : Qt::Key_0 + (key.at(0).unicode() - u'0');
    const QString text = erase ? QString() : key;
    QKeyEvent press(QEvent::KeyPress, code, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, code, Qt::NoModifier, text);
    QApplication::sendEvent(field, &press);
    QApplication::sendEvent(field, &release);
}

}  // namespace tambo::gui
