#pragma once

#include <string>
#include <string_view>

#include "base/settings.h"

namespace tambo::config {

inline constexpr std::string_view kQrOnPicture = "SLIDER_DA";
inline constexpr std::string_view kQrOffPicture = "SLIDER_NU";
inline constexpr std::string_view kQrOnHint = "Printare QR activata";
inline constexpr std::string_view kQrOffHint = "Printare QR dezactivata";
inline constexpr std::string_view kQrQuestionCaption = "Tambo - Activare printare QR";
inline constexpr std::string_view kQrQuestion =
    "Generarea codului QR in Tambo este o functie suplimentara si nu inlocuieste codul QR prevazut de "
    "lege.\n\n"
    "Codul QR prevazut de lege trebuie generat de casa de marcat, independent de aplicatia Tambo.\n\n"
    "Contactati furnizorul casei de marcat pentru a afla cand va fi disponibila actualizarea "
    "firmware-ului.\n\n"
    "Ati inteles si doriti sa activati printarea QR Tambo?";

// What the "Printare QR" slider shows; called on the main thread.
class QrSwitchView {
  public:
    virtual ~QrSwitchView() = default;
    // picture: the PNG resource to show.
    virtual void SliderChanged(const std::string& picture, const std::string& hint) = 0;
    // A warning with Yes and No, No preselected; true for Yes.
    virtual bool AskYesNo(const std::string& caption, const std::string& text) = 0;
};

// The driver's own QR code after each receipt: off at once, on only after the warning.
class QrSwitch {
  public:
    QrSwitch(base::Settings& settings, QrSwitchView& view) : m_settings(settings), m_view(view) {}

    bool On() const { return m_on; }
    // Shows the slider and saves PrintQr; false with the store's text when the save failed.
    bool SetQrPrinting(bool on, std::string& error);
    void Click();

  private:
    base::Settings& m_settings;
    QrSwitchView& m_view;
    bool m_on = false;
};

}  // namespace tambo::config
