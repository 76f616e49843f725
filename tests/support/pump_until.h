#pragma once
// Runs the Qt event loop until a condition holds or the time is up (tests with a QApplication).
#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <thread>

namespace velmora_desktop::testing {

template <class Pred>
bool pump_until(Pred done, int timeout_ms = 8000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace velmora_desktop::testing
