// Parts of the main window on their own: the event view, the dark overlay, the status list.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDialog>
#include <QImage>
#include <QListWidget>
#include <QTextBlock>
#include <QTimer>

#include "gui/connection_panel.h"
#include "gui/event_view.h"
#include "gui/overlay.h"
#include "gui/qt_text.h"

namespace {

using tambo::base::EventKind;
using tambo::gui::EventView;

// Walks one text block and returns each fragment's text with its foreground colour. A fragment is
// a run of characters sharing one format, so the number of entries tells how many differently
// formatted parts a line has.
std::vector<std::pair<QString, QColor>> Fragments(const QTextBlock& block) {
    std::vector<std::pair<QString, QColor>> fragments;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        fragments.emplace_back(it.fragment().text(), it.fragment().charFormat().foreground().color());
    }
    return fragments;
}

TEST(EventView, EachEntryIsOneLineInItsKindsColourAndAReplacingEntryTakesTheLastOnesPlace) {
    EventView view;
    view.AddLine("10:00:00", "Tambo", "inceput", EventKind::Info, true);  // nothing to replace yet
    view.AddLine("10:00:01", "Export", "Export XML: incercarea 1 din 3", EventKind::Progress, false);
    // This replaces the line before it, which is also progress from Export. Six calls therefore
    // leave five lines: the first is added although it asks to replace, and the last is added
    // because its source differs.
    view.AddLine("10:00:02", "Export", "Export XML: incercarea 2 din 3", EventKind::Progress, true);
    view.AddLine("10:00:03", "Driver", "Eroare:\r\nlipsa hartie", EventKind::Error, false);
    view.AddLine("10:00:04", "Server HTTP", "pornit", EventKind::Success, false);
    // Another task's progress never overwrites it.
    view.AddLine("10:00:05", "DUKUpdater", "Descarcare 50%", EventKind::Progress, true);
    const QStringList lines = view.Lines();
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[3], QStringLiteral("[10:00:04] (Server HTTP) pornit"));
    EXPECT_EQ(lines[0], QStringLiteral("[10:00:00] (Tambo) inceput"));
    EXPECT_EQ(lines[1], QStringLiteral("[10:00:02] (Export) Export XML: incercarea 2 din 3"));
    // The CR LF pair becomes a single line separator, which breaks the line on screen without
    // starting a new block. The number of a block thus stays the number of its entry, and the
    // colour checks below rely on that.
    EXPECT_EQ(lines[2], QStringLiteral("[10:00:03] (Driver) Eroare:") + QChar::LineSeparator +
                            QStringLiteral("lipsa hartie"));

    const QColor prefix = tambo::gui::WindowsColour(3750295);
    // Each row pairs an entry's number with the colour of its text; the part with time and source
    // has the same prefix colour in every row.
    const struct {
        int line;
        QColor colour;
    } expected[] = {
        {0, QColor(0, 0, 0x80)}, {1, QColor(0, 0, 0)}, {2, QColor(0xff, 0, 0)}, {3, QColor(0, 0x80, 0)}};
    for (const auto& e : expected) {
        const auto fragments = Fragments(view.document()->findBlockByNumber(e.line));
        // Stops here unless there are exactly two fragments, since both are indexed next.
        ASSERT_EQ(fragments.size(), 2U) << e.line;
        EXPECT_EQ(fragments[0].second, prefix) << e.line;
        EXPECT_EQ(fragments[1].second, e.colour) << e.line;
    }
    EXPECT_TRUE(view.isReadOnly());
}

TEST(Overlay, ADarkPaneCoversTheOwnerWhileTheDialogIsOpenAndGoesAfterwards) {
    QWidget owner;
    owner.resize(500, 400);
    owner.show();
    QDialog dialog;
    dialog.resize(200, 100);
    bool covered = false;
    // Queued before the modal call, which does not return until the dialog closes. The timer fires
    // inside the dialog's event loop, while the pane should be up.
    QTimer::singleShot(0, &dialog, [&] {
        auto* pane = owner.findChild<tambo::gui::TFBlack*>(QStringLiteral("TFBlack"));
        covered = pane != nullptr && pane->isVisible() && pane->geometry() == owner.rect();
        if (pane != nullptr) {
            // Black at 180 of 255 leaves 75/255 of what lies beneath, so a white background of 255
            // would come out as 75, under the limit of 100.
            const QImage image = pane->grab().toImage();
            // Black at 180 of 255 over the light window: a dark grey.
            covered = covered && image.pixelColor(10, 10).value() < 100;
        }
        // This must run even when no pane was found, or the dialog would stay open and the test
        // would hang.
        dialog.accept();
    });
    EXPECT_EQ(tambo::gui::ShowModalWithOverlay(&dialog, &owner), QDialog::Accepted);
    EXPECT_TRUE(covered);
    // The pane must be gone from the owner's children by the time the call returns, not merely
    // hidden.
    EXPECT_EQ(owner.findChild<tambo::gui::TFBlack*>(QStringLiteral("TFBlack")), nullptr);
    // A null dialog is accepted as an argument and counts as rejected.
    EXPECT_EQ(tambo::gui::ShowModalWithOverlay(nullptr, &owner), QDialog::Rejected);
}

TEST(StatusList, AnActiveConditionIsDrawnInRed) {
    tambo::gui::ConnectionPanel panel;
    // The rows are read from a picture of the viewport, so the panel must be large enough to show
    // both.
    panel.resize(900, 400);
    panel.SetPage(0);
    panel.show();
    // The first entry carries the " * " mark of an active condition and the second does not, so
    // one list gives both the red row and its counterexample.
    panel.ShowStatusList({" * Lipsa hartie", "Eroare generala"});
    auto* list = panel.findChild<QListWidget*>(QStringLiteral("FiscalPrinterStatusListBox"));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->count(), 2);
    QCoreApplication::processEvents();  // the items are laid out
    const QImage image = list->viewport()->grab().toImage();
    // Counts the clearly red pixels within one row's rectangle. Black, grey and white have equal
    // channels and can never satisfy all three bounds, so ordinary text and background add
    // nothing.
    const auto redPixels = [&](int row) {
        const QRect rect = list->visualItemRect(list->item(row));
        int red = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y) {
            for (int x = rect.left(); x <= rect.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                red += (c.red() > 150 && c.green() < 90 && c.blue() < 90) ? 1 : 0;
            }
        }
        return red;
    };
    // More than ten pixels are asked for, so that a stray one is not taken for red text, while the
    // unmarked row may not have even one.
    EXPECT_GT(redPixels(0), 10);
    EXPECT_EQ(redPixels(1), 0);
}

}  // namespace
