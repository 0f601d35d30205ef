#pragma once

#include <QWidget>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QStackedWidget;

namespace tambo::gui {

// The connection panel: the four pages of PageControl1 (connected, no configuration, connection
// error, USB port unusable) and the connection editor "Setari Conexiune".
class ConnectionPanel final : public QWidget {
  public:
    struct Handlers {
        std::function<void()> edit;                           // "Editare Conexiune"
        std::function<void()> save;                           // "Salveaza datele de conexiune"
        std::function<void()> autoDetect;                     // both "Auto Detect" buttons
        std::function<void(const std::string& port)> choose;  // the port choice changed
        std::function<void()> howTo;                          // "Cum setez casa in modul CONEXIUNE PC ?"
    };

    explicit ConnectionPanel(QWidget* parent = nullptr);
    void SetHandlers(Handlers handlers) { m_handlers = std::move(handlers); }

    void SetPage(int page);
    int Page() const;
    void ShowStatusList(const std::vector<std::string>& lines);
    void ShowModel(const std::string& model);
    void ShowSerial(const std::string& serial);
    void ShowCif(const std::string& cif);
    void ShowHeader(const std::string& lines);
    void SetEditMode(bool on);
    void SetSaveVisible(bool visible);
    void ShowPorts(const std::vector<std::string>& ports);
    void SetChosenPort(const std::string& port);
    void SetEditCaption(const std::string& caption);
    // The edit button is off while the driver runs.
    void SetEditEnabled(bool enabled);

  private:
    QWidget* BuildConnectedPage();
    QWidget* BuildTextPage(const char* name, const QString& title, const QString& text, bool autoDetect,
                           const char* picture);
    QGroupBox* BuildEditor();
    // A button that calls one of the handlers when clicked.
    QPushButton* HandlerButton(const QString& name, const QString& caption, std::string_view icon,
                               std::function<void()> Handlers::*handler);

    Handlers m_handlers;
    QStackedWidget* m_pages = nullptr;
    QLabel* m_model = nullptr;
    QLabel* m_serial = nullptr;
    QLabel* m_cif = nullptr;
    QLabel* m_header = nullptr;
    QListWidget* m_status = nullptr;
    QGroupBox* m_editor = nullptr;
    QComboBox* m_type = nullptr;
    QComboBox* m_ports = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_editorDetect = nullptr;
    QPushButton* m_edit = nullptr;
    bool m_filling = false;  // the port list is being refilled: no choice events
};

}  // namespace tambo::gui
