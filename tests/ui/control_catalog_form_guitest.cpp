// The control catalogue against the form it describes and the settings layout it carries over.

#include "settings/store/released_control_names.h"
#include "ui/catalog/control_catalog.h"
#include "ui/main_window_form.h"

#include <QMainWindow>
#include <QMap>

#include <gtest/gtest.h>

namespace {

TEST(ControlCatalogForm, EveryNameTheCatalogueUsesIsAWidgetOfTheForm)
{
    QMainWindow window;
    MainWindowForm form;
    form.setupUi(&window);

    // findChild() searches the window's descendants of widget type, so a name that belongs only to
    // an action or a layout fails too. Expectations instead of assertions let one run list each
    // bad name.
    const auto expectWidget = [&window](const QString& name, const char* column) {
        EXPECT_NE(window.findChild<QWidget*>(name), nullptr) << column << " " << name.toStdString();
    };
    for (const ControlCatalog::Entry& entry : ControlCatalog::controls()) {
        expectWidget(entry.objectName, "object");
        if (!entry.buddyName.isEmpty())
            expectWidget(entry.buddyName, "buddy");
        if (!entry.linkedControl.isEmpty())
            expectWidget(entry.linkedControl, "linked control");
    }
}

TEST(ControlCatalogForm, PresetParametersAreTheReleasedPrefixesOfTheSameControls)
{
    QMap<QString, QString> catalogue;
    for (const ControlCatalog::Entry& entry : ControlCatalog::controls()) {
        if (!entry.parameterKey.isEmpty())
            catalogue.insert(entry.objectName, entry.parameterKey);
    }
    QMap<QString, QString> released;
    // Built from data and size, which needs no terminating zero behind the names.
    for (const ReleasedControlName& control : kReleasedControlNames)
        released.insert(QString::fromLatin1(control.objectName.data(), static_cast<qsizetype>(control.objectName.size())),
                        QString::fromLatin1(control.releasedPrefix.data(),
                                            static_cast<qsizetype>(control.releasedPrefix.size())));
    // Both sides are maps by object name, so order does not matter and a repeated name would
    // collapse into one. The fixed count notices such a loss, and also two tables that shrink
    // together.
    EXPECT_EQ(catalogue.size(), 22);
    EXPECT_EQ(catalogue, released);
}

} // namespace
