#include "gui/qt_event_loop.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <condition_variable>

namespace tambo::gui {

QtEventLoop::QtEventLoop() : m_mainThread(std::this_thread::get_id()) {}

QtEventLoop::~QtEventLoop() {
    Drain();
}

void QtEventLoop::Post(std::function<void()> task) {
    std::lock_guard lock(m_lock);
    if (m_ended) {
        return;  // as in every loop of ours: work posted after the end is dropped
    }
    ++m_pending;
    QMetaObject::invokeMethod(
        &m_context,
        [this, task = std::move(task)] {
            task();
            --m_pending;
        },
        Qt::QueuedConnection);
}

void QtEventLoop::RunSync(const std::function<void()>& task) {
    if (std::this_thread::get_id() == m_mainThread) {
        task();
        return;
    }
    struct Waiter {
        std::mutex lock;
        std::condition_variable wake;
        bool done = false;
    };
    auto waiter = std::make_shared<Waiter>();
    {
        std::lock_guard lock(m_lock);
        if (m_ended) {
            // Nobody runs the main thread any more: the caller is the only one left to run it.
            task();
            return;
        }
        ++m_pending;
        QMetaObject::invokeMethod(
            &m_context,
            [this, &task, waiter] {
                task();
                {
                    std::lock_guard done(waiter->lock);
                    waiter->done = true;
                }
                waiter->wake.notify_all();
                --m_pending;
            },
            Qt::QueuedConnection);
    }
    std::unique_lock lock(waiter->lock);
    waiter->wake.wait(lock, [&] { return waiter->done; });
}

void QtEventLoop::AddTimer(std::chrono::milliseconds interval, std::function<void()> tick) {
    auto* timer = new QTimer(&m_context);  // owned by the context, gone with the loop
    timer->setInterval(static_cast<int>(interval.count()));
    QObject::connect(timer, &QTimer::timeout, &m_context, std::move(tick));
    timer->start();
}

void QtEventLoop::Quit() {
    std::lock_guard lock(m_lock);
    m_quit = true;
    if (m_running) {
        // exit, not quit: quit asks the windows first, and the main window only hides to the tray.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
    }
}

void QtEventLoop::Run() {
    {
        std::lock_guard lock(m_lock);
        if (m_quit) {
            m_ended = true;
        }
        m_running = !m_ended;
    }
    if (m_running) {
        QCoreApplication::exec();
    }
    {
        std::lock_guard lock(m_lock);
        m_running = false;
        m_ended = true;
    }
    Drain();
}

bool QtEventLoop::Ended() const {
    std::lock_guard lock(m_lock);
    return m_ended;
}

void QtEventLoop::Drain() {
    // Tasks posted before the end, a waiting worker's among them, still run here.
    while (m_pending > 0) {
        QCoreApplication::sendPostedEvents(&m_context, QEvent::MetaCall);
    }
}

bool ProcessEventsUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

}  // namespace tambo::gui
