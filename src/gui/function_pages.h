#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/article_clearing.h"
#include "config/driver_options.h"
#include "config/manual_cif.h"
#include "config/qr_switch.h"
#include "config/quick_operations.h"
#include "config/receipt_look_page.h"
#include "config/vat_rates_page.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSlider;
class QStackedWidget;
class QTabWidget;

namespace tambo::app {
class Controller;
}
namespace tambo::base {
class Settings;
}

namespace tambo::gui {

class Dialogs;
class Prompts;

// The lower half of the main window: the quick functions panel and PageControllerFunctii with
// its pages, and the pending customer-code panel shown above the event view. Each page's logic
// lives in its core object; this class only draws it and forwards the clicks.
class FunctionPages final : public QWidget,
                            public config::QuickOperationsView,
                            public config::VatRatesPageView,
                            public config::DriverOptionsView,
                            public config::QrSwitchView,
                            public config::ManualCifView,
                            public config::ArticleClearingView {
  public:
    struct Hooks {
        // "Start driver in mod rezident odata cu Windows": writes or removes the session entry.
        std::function<bool(bool on, std::string& error)> setAutostart;
        std::function<bool()> autostartEnabled;
    };

    FunctionPages(Prompts& prompts, QWidget* parent = nullptr);
    ~FunctionPages() override;

    // The page objects over the controller's; before this the pages show but do nothing.
    void Attach(app::Controller& controller, base::Settings& settings, Dialogs* dialogs, Hooks hooks);
    void Detach();

    QWidget* CifPanel() const { return m_cifPanel; }
    // "Setari si Rapoarte": the page control or the quick functions panel.
    void ToggleQuickPanel();
    bool QuickPanelShown() const;
    // Back to "Operatiuni Rapide" (the connection editor opens over it).
    void ShowFirstPage();

    // QuickOperationsView
    void ZButtonsEnabled(bool enabled) override;
    // VatRatesPageView
    void StateChanged(config::PageState state) override;
    void BoxesChanged(const std::array<std::string, 4>& boxes) override;
    void FocusBox(int index) override;
    // DriverOptionsView
    void MasksApplyVisible(bool visible) override;
    void DrawerControlsVisible(bool visible) override;
    void DrawerPortsChanged(const std::vector<std::string>& ports, const std::string& selected) override;
    // QrSwitchView
    void SliderChanged(const std::string& picture, const std::string& hint) override;
    bool AskYesNo(const std::string& caption, const std::string& text) override;
    // ManualCifView
    void CifPanelVisible(bool visible) override;
    void CifBoxChanged(const config::CifBox& box) override;
    void CifButtonChanged(const config::CifButton& button) override;
    void ReplacePanelVisible(bool visible) override;
    // ArticleClearingView
    void ButtonEnabled(bool enabled) override;
    // Every view's message box.
    void ShowMessage(const std::string& text) override;

  private:
    class LookViewAdapter;

    QWidget* BuildQuickButtons(bool withDrawer, const char* suffix);
    QWidget* BuildQuickPanel();
    QWidget* BuildEmailPage();
    QWidget* BuildVatPage();
    QWidget* BuildLookPage();
    QWidget* BuildDriverPage();
    QWidget* BuildCifPage();
    QWidget* BuildMaintenancePage();
    void BuildCifPanel();
    void PageEntered(int index);
    void RefillDestinations();
    void UpdateDestinationButtons();
    void SaveSubject(const QString& text);
    // The receipt-look page, through its adapter.
    void ShowLookState(config::PageState state);
    void ShowLook(const config::ReceiptLook& look);
    void ShowQualityLabel(const std::string& text);

    Prompts& m_prompts;
    Dialogs* m_dialogs = nullptr;
    app::Controller* m_controller = nullptr;
    base::Settings* m_settings = nullptr;
    Hooks m_hooks;
    std::unique_ptr<config::QuickOperations> m_quick;
    std::unique_ptr<config::VatRatesPage> m_vat;
    std::unique_ptr<LookViewAdapter> m_lookView;
    std::unique_ptr<config::ReceiptLookPage> m_look;
    std::unique_ptr<config::DriverOptions> m_driverOptions;
    std::unique_ptr<config::QrSwitch> m_qr;
    std::unique_ptr<config::ArticleClearing> m_clearing;
    bool m_loading = false;  // controls are being filled from the settings: no saves

    QStackedWidget* m_switch = nullptr;  // quick panel or page control
    QTabWidget* m_tabs = nullptr;
    std::vector<QPushButton*> m_zButtons;
    QLabel* m_qrSlider = nullptr;
    // Rapoarte Email
    QLineEdit* m_subject = nullptr;
    QListWidget* m_destinations = nullptr;
    QPushButton* m_destinationChange = nullptr;
    QPushButton* m_destinationRemove = nullptr;
    // Cote TVA
    std::array<QLineEdit*, 4> m_vatBoxes{};
    QPushButton* m_vatButton = nullptr;
    QPushButton* m_vatRefresh = nullptr;
    QLabel* m_vatChanges = nullptr;
    // Aspect Bon
    QSlider* m_quality = nullptr;
    QLabel* m_qualityLabel = nullptr;
    std::array<QCheckBox*, config::kLookOptionCount> m_lookOptions{};
    QPushButton* m_lookApply = nullptr;
    QPushButton* m_testReceipt = nullptr;
    bool m_lookFilling = false;
    // Setari Driver
    QCheckBox* m_autostart = nullptr;
    QCheckBox* m_autoCorrect = nullptr;
    QCheckBox* m_divide = nullptr;
    QLineEdit* m_masks = nullptr;
    QPushButton* m_masksApply = nullptr;
    QLineEdit* m_defaultUnit = nullptr;
    QCheckBox* m_usbDrawer = nullptr;
    std::vector<QWidget*> m_drawerControls;
    QComboBox* m_drawerPorts = nullptr;
    // Setari CIF pe BON
    QCheckBox* m_allowCif = nullptr;
    QCheckBox* m_replaceCif = nullptr;
    QWidget* m_replacePanel = nullptr;
    QLineEdit* m_replaceText = nullptr;
    QWidget* m_cifPanel = nullptr;
    QLineEdit* m_cifBox = nullptr;
    QPushButton* m_cifButton = nullptr;
    // Intretinere
    QPushButton* m_clearArticles = nullptr;
};

}  // namespace tambo::gui
