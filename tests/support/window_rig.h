#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/controller.h"
#include "base/clock.h"
#include "base/settings.h"
#include "emulator/emulator.h"
#include "gui/event_view.h"
#include "gui/function_pages.h"
#include "gui/main_window.h"
#include "gui/qt_event_loop.h"
#include "temp_dir.h"

namespace tambo::testing {

// The notification area as the window uses it, recorded. The offscreen platform has none.
class RecordingTray final : public gui::TrayIcon {
  public:
    struct Message {
        QString title;
        QString text;
        base::NotifyLevel level;
    };
    explicit RecordingTray(bool available) : m_available(available) {}
    bool Available() const override { return m_available; }
    void SetHandlers(Handlers handlers) override { handlers_ = std::move(handlers); }
    void Show() override { shown = true; }
    void SetToolTip(const QString& hint) override { toolTip = hint; }
    void SetDriverStarted(bool started) override {
        startEnabled = !started;
        stopEnabled = started;
    }
    void ShowMessage(const QString& title, const QString& text, base::NotifyLevel level) override {
        messages.push_back({title, text, level});
    }

    Handlers handlers_;
    bool shown = false;
    QString toolTip;
    bool startEnabled = false;
    bool stopEnabled = false;
    std::vector<Message> messages;

  private:
    bool m_available;
};

// Message boxes and questions answered by the test: every text is kept, answers come from a
// queue (No when it is empty).
class ScriptedPrompts final : public gui::Prompts {
  public:
    struct Question {
        QString caption;
        QString text;
        bool noDefault;
    };
    struct Reported {
        QString caption;
        QString text;
        bool error;
    };
    void Inform(QWidget*, const QString& text) override { messages.push_back(text); }
    void Report(QWidget*, const QString& caption, const QString& text, bool error) override {
        reports.push_back({caption, text, error});
    }
    bool AskYesNo(QWidget*, const QString& caption, const QString& text, bool noDefault) override {
        questions.push_back({caption, text, noDefault});
        if (answers.empty()) {
            return false;
        }
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
    QString ChooseFolder(QWidget*, const QString& title, const QString&) override {
        folderTitles.push_back(title);
        return folder;
    }
    QString ChoosePicture(QWidget*) override { return picture; }

    std::vector<QString> messages;
    std::vector<Reported> reports;
    std::vector<QString> folderTitles;
    std::vector<Question> questions;
    std::deque<bool> answers;
    QString folder;
    QString picture;
};

// A named widget of a window; a missing one fails the test.
template <typename T>
T* FindChild(QWidget& parent, const char* name) {
    T* widget = parent.findChild<T*>(QLatin1String(name));
    EXPECT_NE(widget, nullptr) << name;
    return widget;
}

// Runs the Qt main thread until the condition holds or the time is up; never a fixed sleep.
inline bool PumpUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15)) {
    return gui::ProcessEventsUntil(condition, timeout);
}

struct WindowRigOptions {
    bool trayAvailable = true;
    bool realTray = false;  // the program's own QSystemTrayIcon (an X server with a tray host)
    bool emulator = true;   // the built-in register on a pseudo-terminal
    std::string firstArgument;
    // Written into settings.ini before the start.
    std::vector<std::pair<std::string, std::string>> settings;
    // Anything else the application folder needs before the start.
    std::function<void(const std::filesystem::path& folder)> prepare;
};

// The whole program as the desktop runs it: the application with its emulated register, the
// Qt event loop and TForm1 with a recording tray, scripted prompts and a clock of the test's.
class WindowRig {
  public:
    explicit WindowRig(WindowRigOptions options = {}) {
        if (!options.settings.empty()) {
            std::ofstream ini(dir.Path() / "settings.ini", std::ios::binary);
            ini << "[Norvex]\r\n";
            for (const auto& [key, value] : options.settings) {
                ini << key << "=" << value << "\r\n";
            }
        }
        if (options.prepare) {
            options.prepare(dir.Path());
        }
        std::unique_ptr<RecordingTray> trayOwned;
        if (!options.realTray) {
            trayOwned = std::make_unique<RecordingTray>(options.trayAvailable);
            tray = trayOwned.get();
        }
        auto promptsOwned = std::make_unique<ScriptedPrompts>();
        prompts = promptsOwned.get();
        gui::TForm1::Seams seams;
        seams.clock = &clock;
        seams.tray = std::move(trayOwned);
        seams.prompts = std::move(promptsOwned);
        seams.applicationActive = [this] { return active; };
        seams.autostartEntry = dir.Path() / "autostart" / "tambo-daisy.desktop";
        window = std::make_unique<gui::TForm1>(std::move(seams));
        app::ApplicationOptions appOptions;
        appOptions.appFolder = dir.Path();
        appOptions.firstArgument = options.firstArgument;
        appOptions.httpPort = 0;
        appOptions.emulator = options.emulator;
        appOptions.headless = false;
        appOptions.scanTimings.notifyPause = std::chrono::milliseconds(50);
        application = std::make_unique<app::Application>(appOptions, *window, loop, systemClock);
        std::string error;
        started = application->Start(error);
        EXPECT_TRUE(started) << error;
        window->Attach(*application);
    }

    ~WindowRig() {
        if (!ended) {
            Exit();
        }
        window->Detach();
        application->Stop();
        application.reset();
        window.reset();
    }

    // The program's own way out: the controller stops the driver and ends the loop.
    void Exit() {
        application->RequestExit();
        RunLoopToEnd();
    }
    // Runs the loop until its Quit; a loop that never ends fails the test instead of hanging.
    void RunLoopToEnd() {
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [this] {
            ADD_FAILURE() << "the event loop did not end";
            loop.Quit();
        });
        guard.start(20000);
        loop.Run();
        ended = true;
    }

    app::Controller& Controller() {
        EXPECT_NE(application->GetController(), nullptr);
        return *application->GetController();
    }
    emulator::Emulator& Register() { return *application->GetEmulator(); }
    template <typename T>
    T* Find(const char* name) {
        return FindChild<T>(*window, name);
    }
    void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
    bool EventViewHas(const QString& text) {
        for (const QString& line : window->Events().Lines()) {
            if (line.contains(text)) {
                return true;
            }
        }
        return false;
    }
    // A setting as the file holds it, read by a store of the test's own.
    std::string Saved(const base::SettingKey& key) {
        base::Logger readerLog(dir.Path(), systemClock);
        base::Settings reader(readerLog, dir.Path());
        std::string error;
        EXPECT_TRUE(reader.Init(error)) << error;
        return reader.Get(key).IsLoaded() ? reader.Get(key).GetValue() : "<not saved>";
    }

    TempDir dir;
    base::ManualClock clock{std::chrono::system_clock::now()};
    base::SystemClock systemClock;
    gui::QtEventLoop loop;
    RecordingTray* tray = nullptr;  // null with the real tray
    ScriptedPrompts* prompts = nullptr;
    bool active = false;
    std::unique_ptr<gui::TForm1> window;
    std::unique_ptr<app::Application> application;
    bool started = false;
    bool ended = false;
};

// Once the modal window with that object name is up, `inside` runs in it (the click that opened
// it is still waiting); the window must end there.
inline void WhenWindowOpens(WindowRig& rig, const char* name, std::function<void(QDialog&)> inside,
                            bool& seen) {
    auto* timer = new QTimer(rig.window.get());
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, name, inside, &seen] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (dialog != nullptr && dialog->isVisible() && dialog->objectName() == QLatin1String(name)) {
                timer->stop();
                timer->deleteLater();
                seen = true;
                inside(*dialog);
                return;
            }
        }
    });
    timer->start();
}

}  // namespace tambo::testing
