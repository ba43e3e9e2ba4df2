#include "app/WindowActivation.h"

#include "app/WindowFit.h"

#include "platform/foundation/System.h"

#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QWidget>
#include <qpa/qplatformnativeinterface.h>

#include <cstdint>

namespace {

// The X server time of the launch in a startup id, 0 when it carries none.
std::uint32_t launchTimeOfStartupId(const QByteArray& id) {
    static const QRegularExpression time("_TIME([0-9]+)$");
    const QRegularExpressionMatch match = time.match(QString::fromLatin1(id));
    if (!match.hasMatch()) return 0;
    bool ok = false;
    const qulonglong value = match.captured(1).toULongLong(&ok);
    return ok && value > 0 && value <= 0xFFFFFFFFull ? std::uint32_t(value) : 0;
}

}  // namespace

bool applyActivationToken(const ActivationToken& token, QWidget* window) {
    if (token.isEmpty() || !window) return false;
    const QString platform = QGuiApplication::platformName();
    if (windowfit::isWaylandPlatform(platform) && token.kind == ActivationToken::Kind::XdgActivation) {
        qputenv("XDG_ACTIVATION_TOKEN", token.value);
        return true;
    }
    if (platform == "xcb" && token.kind == ActivationToken::Kind::StartupId) {
        const std::uint32_t time = launchTimeOfStartupId(token.value);
        QPlatformNativeInterface* native = QGuiApplication::platformNativeInterface();
        QScreen* screen = window->screen();
        if (!time || !native || !screen) return false;
        // The X plugin's own entry points: the application's time and its user time.
        using SetTime = void (*)(QScreen*, std::uint32_t);
        bool set = false;
        // The plugin hands them out under a type of another signature; the cast goes through
        // the generic function pointer type, which the compiler takes as deliberate.
        for (const char* name : {"setapptime", "setappusertime"})
            if (auto function = reinterpret_cast<SetTime>(
                    reinterpret_cast<void (*)()>(native->nativeResourceFunctionForScreen(name)))) {
                function(screen, time);
                set = true;
            }
        return set;
    }
    platform::systemLog("an activation token is not used on the %s platform", platform.toUtf8().constData());
    return false;
}
