/*
 * Keeps the QR slider and its saved flag in step, and asks before switching on.
 */
#include "config/qr_switch.h"

#include "config/setting_save.h"

namespace tambo::config {

bool QrSwitch::SetQrPrinting(bool on, std::string& error) {
    // State and slider change before the save, so they follow the request even if it fails.
    m_on = on;
    m_view.SliderChanged(std::string(on ? kQrOnPicture : kQrOffPicture),
                         std::string(on ? kQrOnHint : kQrOffHint));
    return SaveFlag(m_settings, base::keys::kPrintQr, on, error);
}

void QrSwitch::Click() {
    std::string ignored;
    // Answering No leaves everything unchanged.
    if (m_on) {
        SetQrPrinting(false, ignored);
    } else if (m_view.AskYesNo(std::string(kQrQuestionCaption), std::string(kQrQuestion))) {
        SetQrPrinting(true, ignored);
    }
}

}  // namespace tambo::config
