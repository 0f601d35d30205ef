#pragma once

#include <QString>

class QWidget;

namespace tambo::gui {

// Message boxes and questions. A seam: tests answer them without a person at the screen.
class Prompts {
  public:
    virtual ~Prompts() = default;
    virtual void Inform(QWidget* parent, const QString& text) = 0;
    // A message box with its own caption; an error icon, or the information icon.
    virtual void Report(QWidget* parent, const QString& caption, const QString& text, bool error) = 0;
    // A warning with Yes and No; true for Yes. noDefault: No is preselected.
    virtual bool AskYesNo(QWidget* parent, const QString& caption, const QString& text, bool noDefault) = 0;
    // The folder chooser with its title; empty when cancelled.
    virtual QString ChooseFolder(QWidget* parent, const QString& title, const QString& start) = 0;
    // A picture file to open; empty when cancelled.
    virtual QString ChoosePicture(QWidget* parent) = 0;
};

class QtPrompts final : public Prompts {
  public:
    void Inform(QWidget* parent, const QString& text) override;
    void Report(QWidget* parent, const QString& caption, const QString& text, bool error) override;
    bool AskYesNo(QWidget* parent, const QString& caption, const QString& text, bool noDefault) override;
    QString ChooseFolder(QWidget* parent, const QString& title, const QString& start) override;
    QString ChoosePicture(QWidget* parent) override;
};

}  // namespace tambo::gui
