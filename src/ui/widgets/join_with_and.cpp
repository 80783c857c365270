/*
 * Joins all but the last text first, then fills both placeholders in one pass, so a "%2" inside a
 * text stays literal.
 */
#include "ui/widgets/join_with_and.h"

#include <QCoreApplication>

namespace vantorel::widgets {

QString joinWithAnd(const QStringList& texts)
{
    if (texts.size() < 2)
        return texts.value(0);
    const QString head = texts.mid(0, texts.size() - 1).join(QStringLiteral(", "));
    return QCoreApplication::translate("VantorelMainWindow", "%1 and %2").arg(head, texts.constLast());
}

} // namespace vantorel::widgets
