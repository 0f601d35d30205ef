/*
 * Draws the program's SVG pictures from its compiled-in resources. Every lookup goes through
 * ResourcePath, which registers the resources on first use, so callers need no set-up call.
 */
#include "gui/pictures.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QSvgRenderer>

// A static library's resources are registered by hand.
static void InitPictureResources() {
    // Qt's macro does not work inside a namespace, which is why this function stands outside.
    Q_INIT_RESOURCE(tambo);
}

namespace tambo::gui {

namespace {

QString ResourcePath(std::string_view name) {
    // A static local is initialised once, even with several threads.
    static const bool registered = (InitPictureResources(), true);
    (void)registered;
    return QStringLiteral(":/pictures/") +
           QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
}

}  // namespace

QPixmap Picture(std::string_view name, const QSize& size) {
    // Drawn at the screen's scale, so the picture stays sharp at 200 %.
    const qreal ratio = qApp != nullptr ? qApp->devicePixelRatio() : 1.0;
    QSvgRenderer renderer(ResourcePath(name));
    // At ratio 2, a 24 by 24 picture gets 48 by 48 pixels; setting the ratio below makes it count
    // as 24 again.
    QPixmap pixmap(size * ratio);
    pixmap.fill(Qt::transparent);
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter);
    }
    pixmap.setDevicePixelRatio(ratio);
    return pixmap;
}

QIcon PictureIcon(std::string_view name) {
    return QIcon(ResourcePath(name));
}

QIcon AppIcon() {
    return PictureIcon("tambo");
}

void LoadPngResource(QLabel* image, std::string_view name) {
    QSvgRenderer renderer(ResourcePath(name));
    QSize size = image->minimumSize();
    // A label without a minimum size takes the picture's own.
    if (size.isEmpty()) {
        size = renderer.defaultSize();
    }
    image->setPixmap(Picture(name, size));
    image->setProperty("picture", QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
}

}  // namespace tambo::gui
