#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace tambo::gui {

// The erase key's caption (and the key text a pad hands over for it).
inline const QString kPadErase = QStringLiteral("\u232b");

// TouchKeyboard2: the digits, a decimal point (when asked for) and an erase key, for touch
// screens. Its keys never take the focus, so the field being typed into keeps it.
QWidget* NumericPad(std::function<void(const QString& key)> onKey, bool withPoint);

// Types a pad key into the focused field, as the keyboard would.
void TypeIntoFocusedField(const QString& key);

}  // namespace tambo::gui
