#pragma once

#include <QIcon>
#include <QPixmap>
#include <QString>
#include <string_view>

class QLabel;

namespace tambo::gui {

// The program's own pictures, from its resources (":/pictures/<name>").
QPixmap Picture(std::string_view name, const QSize& size);
QIcon PictureIcon(std::string_view name);
QIcon AppIcon();
// Shows the named picture in the label at the label's logical size, sharp at any scale.
void LoadPngResource(QLabel* image, std::string_view name);

}  // namespace tambo::gui
