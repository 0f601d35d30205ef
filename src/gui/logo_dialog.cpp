/*
 * Turns a chosen picture into the register's black-and-white logo, previews it and sends it. A
 * picture comes in through the button or a click on the preview, and LoadPicture converts it into
 * m_logo, which both ShowLogo and Send read. The send button stays hidden until a first conversion
 * succeeds. Sending runs through a command thread, whose end callback either reports the error and
 * allows a retry, or closes the dialog after a wait.
 */
#include "gui/logo_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "config/logo_text.h"
#include "config/picture.h"
#include "gui/pictures.h"
#include "gui/prompts.h"
#include "gui/qt_text.h"
#include "gui/widgets.h"

namespace tambo::gui {

TF_Load_Logo::TF_Load_Logo(receipt::CommandThreadContext context, Prompts& prompts,
                           std::chrono::milliseconds storeWait, QWidget* parent)
    : QDialog(parent), m_context(context), m_prompts(prompts), m_storeWait(storeWait) {
    setObjectName(QStringLiteral("TF_Load_Logo"));
    setWindowTitle(QStringLiteral("Incarcare LOGO"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(HeadingLabel(QStringLiteral("Incarcare LOGO")));
    auto* hint = new QLabel(
        QStringLiteral("Pentru cele mai bune rezultate se recomanda ca imaginea sa fie monocrom cu o "
                       "rezolutie de \n384 x 96 pixeli"));
    hint->setObjectName(QStringLiteral("LabelExplicatie"));
    layout->addWidget(hint);
    m_preview = new QLabel;
    m_preview->setObjectName(QStringLiteral("ImagineDestinatie"));
    // Two extra pixels each way leave room for the 1px border on both sides, so a 384 x 96 logo
    // sits unscaled in a 386 x 98 label.
    m_preview->setFixedSize(config::kLogoWidth + 2, config::kLogoHeight + 2);
    m_preview->setStyleSheet(
        QStringLiteral("QLabel#ImagineDestinatie { background: white; border: 1px solid #a0aec0; }"));
    m_preview->setCursor(Qt::PointingHandCursor);
    // QLabel has no clicked signal, so the dialog watches the label's events in eventFilter.
    m_preview->installEventFilter(this);
    layout->addWidget(m_preview, 0, Qt::AlignHCenter);
    auto* buttons = new QHBoxLayout;
    auto* choose = new QPushButton(QStringLiteral("Alege Imagine"));
    choose->setObjectName(QStringLiteral("ButtonAlegeImagine"));
    choose->setIcon(PictureIcon("icon_folder"));
    m_send = new QPushButton(QStringLiteral("Trimite LOGO in casa de marcat"));
    m_send->setObjectName(QStringLiteral("ButtonTrimiteLogo"));
    m_send->setIcon(PictureIcon("icon_export"));
    m_send->setVisible(false);
    auto* exit = new QPushButton(QStringLiteral("Iesire"));
    exit->setObjectName(QStringLiteral("ButtonIesire"));
    buttons->addWidget(choose);
    buttons->addWidget(m_send);
    buttons->addStretch(1);
    buttons->addWidget(exit);
    layout->addLayout(buttons);
    QObject::connect(choose, &QPushButton::clicked, this, [this] { ChoosePicture(); });
    QObject::connect(m_send, &QPushButton::clicked, this, [this] { Send(); });
    QObject::connect(exit, &QPushButton::clicked, this, &QDialog::reject);
}

// Tells a send callback that may still be pending that the dialog is gone.
TF_Load_Logo::~TF_Load_Logo() {
    *m_alive = false;
}

// Acts on the release of any mouse button over the preview and consumes that event; the rest goes
// to QDialog.
bool TF_Load_Logo::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_preview && event->type() == QEvent::MouseButtonRelease) {
        ChoosePicture();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

bool TF_Load_Logo::ChoosePicture() {
    const QString path = m_prompts.ChoosePicture(this);
    return !path.isEmpty() && LoadPicture(path);
}

// Stores m_logo only after the last conversion step, so a picture that fails leaves the earlier
// logo, its preview and the send button as they were.
bool TF_Load_Logo::LoadPicture(const QString& path) {
    QImage image(path);
    if (image.isNull()) {
        m_prompts.Inform(this,
                         QStringLiteral("Eroare conversie:") + QStringLiteral("imaginea nu poate fi citita"));
        return false;
    }
    // Four bytes per pixel in R, G, B, A order whatever the source format; the 4 passed to
    // MakePicture relies on this.
    image = image.convertToFormat(QImage::Format_RGBA8888);
    config::Picture picture;
    config::MonoBitmap logo;
    std::string error;
    // Only a view into the image's own buffer, so image must stay alive and unchanged until
    // MakePicture returns. A row 384 pixels wide takes 1536 bytes.
    const std::span<const std::uint8_t> pixels(image.constBits(), static_cast<size_t>(image.sizeInBytes()));
    if (!config::MakePicture(image.width(), image.height(), 4, static_cast<size_t>(image.bytesPerLine()),
                             pixels, picture, error)) {
        m_prompts.Inform(this, QStringLiteral("Eroare conversie:") + Q(error));
        return false;
    }
    if (!config::PrepareLogo(picture, logo, error)) {
        m_prompts.Inform(this, Q(error));
        return false;
    }
    m_logo = std::move(logo);
    ShowLogo();
    m_send->setVisible(true);
    return true;
}

void TF_Load_Logo::ShowLogo() {
    QImage image(config::kLogoWidth, config::kLogoHeight, QImage::Format_Mono);
    // Index 0 is white and index 1 black, matching the values written by setPixel below.
    image.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    for (int y = 0; y < config::kLogoHeight; ++y) {
        for (int x = 0; x < config::kLogoWidth; ++x) {
            image.setPixel(x, y, m_logo->Black(x, y) ? 1 : 0);
        }
    }
    m_preview->setPixmap(QPixmap::fromImage(image));
}

void TF_Load_Logo::Send() {
    if (!m_logo) {
        return;
    }
    std::vector<std::string> lines;
    std::string error;
    if (!config::BuildLogoCommands(*m_logo, lines, error)) {
        m_prompts.Inform(this, Q(error));  // already "Error Encoding" + the reason
        return;
    }
    auto thread = receipt::Thread_Command_Execution::Create(m_context, "");
    for (const auto& line : lines) {
        thread->AddLine(line);
    }
    // Blocks a second send while this one runs; only a failure enables the button again, since
    // success ends in accept().
    m_send->setEnabled(false);
    // The callback holds its own copy of the shared flag, so the flag can be read even after the
    // dialog is destroyed. It has to be tested before any member is touched.
    thread->Start([this, alive = m_alive](receipt::CommandThread& ended) {
        if (!*alive) {
            return;
        }
        if (!ended.Success()) {
            m_prompts.Inform(this, Q(ended.ErrorText()));
            m_send->setEnabled(true);
            return;
        }
        // The register stores the logo meanwhile; it prints nothing until it has.
        QTimer::singleShot(m_storeWait, this, [this] { accept(); });
    });
}

}  // namespace tambo::gui
