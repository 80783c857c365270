/*
 * Joins the fixed table of released names to the live widgets, pairing each old prefix with the
 * key its widget carries now.
 */
#include "settings/store/released_control_names.h"

#include <QHash>
#include <QString>

namespace {

QString fromView(std::string_view text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QList<ReleasedControlGroup> releasedControlGroups(const std::vector<QWidget*>& widgets)
{
    // A later widget with the same object name replaces the earlier one.
    QHash<QString, QString> keyByName;
    for (const QWidget* widget : widgets) {
        if (widget != nullptr)
            keyByName.insert(widget->objectName(), widget->property("settings.key").toString());
    }
    QList<ReleasedControlGroup> groups;
    for (const ReleasedControlName& control : kReleasedControlNames) {
        const QString key = keyByName.value(fromView(control.objectName));
        // Empty both for an absent widget and for one without the property.
        if (!key.isEmpty())
            groups.append({fromView(control.releasedPrefix), key});
    }
    return groups;
}
