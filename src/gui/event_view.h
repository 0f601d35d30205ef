#pragma once

#include <QTextEdit>
#include <string>

#include "base/app_view.h"

namespace tambo::gui {

// RichEdit1: the event view. One entry per line: "[HH:MM:ss] (source) " in its own colour, then
// the message in the colour of its kind. A replacing entry takes the place of the last one when
// that came from the same source; another source's line is never overwritten.
class EventView final : public QTextEdit {
  public:
    explicit EventView(QWidget* parent = nullptr);

    void AddLine(const QString& time, const QString& source, const QString& message, base::EventKind kind,
                 bool replaceLast);
    // The lines as plain text, for the window's readers and tests.
    QStringList Lines() const;

    static QColor KindColour(base::EventKind kind);

  private:
    QString m_lastSource;
};

}  // namespace tambo::gui
