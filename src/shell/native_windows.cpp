/*
 * Asks the platform layer about Qt's platform name once and caches the answer, so the first call
 * must follow QGuiApplication's creation.
 */
#include "shell/native_windows.h"

#include <QGuiApplication>

#include "platform/desktop_windows.h"

namespace velmora_desktop::shell {

bool native_windows() {
    static const bool native =
        platform::toolkit_windows_are_native(QGuiApplication::platformName().toStdString());
    return native;
}

}  // namespace velmora_desktop::shell
