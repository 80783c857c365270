// Prints the UiScale of every screen (and of no screen) as one JSON document, so tests can
// start it with the reference-DPI variable and a screen layout of their choice; the reference
// density is decided once per process.
// Usage: vantorel_ui_scale_probe [--user-scale <x>] [--no-gui]

#include "app/appearance/ui_scale.h"

#include <QApplication>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

QJsonObject describe(const UiScale& scale)
{
    return QJsonObject{
        {QStringLiteral("referenceDpi"), scale.referenceDpi},
        {QStringLiteral("logicalDpi"), scale.logicalDpi},
        {QStringLiteral("devicePixelRatio"), scale.devicePixelRatio},
        {QStringLiteral("rawRatio"), scale.rawRatio},
        {QStringLiteral("screenScale"), scale.screenScale},
        {QStringLiteral("userScale"), scale.userScaleFactor},
        {QStringLiteral("combined"), scale.combined},
    };
}

} // namespace

int main(int argc, char** argv)
{
    bool gui = true;
    double userScale = 1.0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-gui") == 0)
            gui = false;
        else if (std::strcmp(argv[i], "--user-scale") == 0 && i + 1 < argc)
            userScale = std::atof(argv[++i]);
    }
    std::unique_ptr<QCoreApplication> app;
    if (gui)
        app = std::make_unique<QApplication>(argc, argv);
    else
        app = std::make_unique<QCoreApplication>(argc, argv);
    UiScale::setUserScale(userScale);

    QJsonArray screens;
    if (gui) {
        for (const QScreen* screen : QGuiApplication::screens()) {
            QJsonObject entry = describe(UiScale::forScreen(screen));
            entry.insert(QStringLiteral("name"), screen->name());
            screens.append(entry);
        }
    }
    const QJsonObject out{{QStringLiteral("screens"), screens},
                          {QStringLiteral("noScreen"), describe(UiScale::forScreen(nullptr))}};
    std::fputs(QJsonDocument(out).toJson(QJsonDocument::Compact).constData(), stdout);
    return 0;
}
