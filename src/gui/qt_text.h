#pragma once

#include <QColor>
#include <QString>
#include <string>

#include "base/text.h"

namespace tambo::gui {

// Inside the program text is in the ANSI code page; the windows speak Unicode.
inline QString Q(const std::string& ansi) {
    return QString::fromStdString(base::AnsiToUtf8(ansi));
}
inline std::string Ansi(const QString& text) {
    return base::Utf8ToAnsi(text.toStdString());
}
// A Windows colour value: red in the low byte, blue in the high one.
inline QColor WindowsColour(int value) {
    return QColor(value & 0xff, (value >> 8) & 0xff, (value >> 16) & 0xff);
}

}  // namespace tambo::gui
