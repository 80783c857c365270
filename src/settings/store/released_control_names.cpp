#include "settings/store/released_control_names.h"

#include <QSet>
#include <QString>

namespace {

QString fromView(std::string_view text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QList<ReleasedControlGroup> releasedControlGroups(const std::vector<QWidget*>& widgets)
{
    QSet<QString> present;
    for (const QWidget* widget : widgets) {
        if (widget != nullptr)
            present.insert(widget->objectName());
    }
    QList<ReleasedControlGroup> groups;
    for (const ReleasedControlName& control : kReleasedControlNames) {
        const QString objectName = fromView(control.objectName);
        if (present.contains(objectName))
            groups.append({fromView(control.releasedPrefix),
                           fromView(kCurrentControlKeyGroup) + QLatin1Char('/') + objectName});
    }
    return groups;
}
