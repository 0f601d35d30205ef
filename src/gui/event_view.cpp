#include "gui/event_view.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include "gui/qt_text.h"

namespace tambo::gui {

namespace {
constexpr int kPrefixColour = 3750295;
// The view keeps the newest lines; a till runs for weeks.
constexpr int kMaxLines = 5000;
}  // namespace

EventView::EventView(QWidget* parent) : QTextEdit(parent) {
    setObjectName(QStringLiteral("RichEdit1"));
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QTextEdit::WidgetWidth);
    document()->setMaximumBlockCount(kMaxLines);
}

QColor EventView::KindColour(base::EventKind kind) {
    switch (kind) {
        case base::EventKind::Info:
            return QColor(0x00, 0x00, 0x80);  // navy
        case base::EventKind::Success:
            return QColor(0x00, 0x80, 0x00);  // green
        case base::EventKind::Error:
            return QColor(0xff, 0x00, 0x00);  // red
        default:
            return QColor(0x00, 0x00, 0x00);
    }
}

void EventView::AddLine(const QString& time, const QString& source, const QString& message,
                        base::EventKind kind, bool replaceLast) {
    QTextCursor cursor(document());
    const bool empty = document()->isEmpty();
    cursor.movePosition(QTextCursor::End);
    // A progress line from one task must not take the place of what another one said meanwhile.
    if (replaceLast && !empty && source == m_lastSource) {
        cursor.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    } else if (!empty) {
        cursor.insertBlock();
    }
    QTextCharFormat prefix;
    prefix.setForeground(WindowsColour(kPrefixColour));
    cursor.insertText(QStringLiteral("[") + time + QStringLiteral("] (") + source + QStringLiteral(") "),
                      prefix);
    QTextCharFormat text;
    text.setForeground(KindColour(kind));
    // One entry stays one line of the document, so replacing the last entry replaces all of it.
    QString oneEntry = message;
    oneEntry.remove(QLatin1Char('\r')).replace(QLatin1Char('\n'), QChar::LineSeparator);
    cursor.insertText(oneEntry, text);
    m_lastSource = source;
    verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

QStringList EventView::Lines() const {
    QStringList lines;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        lines << block.text();
    }
    if (lines.size() == 1 && lines.front().isEmpty()) {
        lines.clear();
    }
    return lines;
}

}  // namespace tambo::gui
