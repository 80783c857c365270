#pragma once

// Helpers shared by the form's source files: a named object in one line, spin box settings in
// the order the form sets them (decimals, minimum, maximum, step, step type, value), and the
// window's translation context.

#include <QCoreApplication>
#include <QSizePolicy>
#include <QSpacerItem>
#include <QString>

#include <optional>
#include <utility>

class LabeledLine;
class QCheckBox;
class QDoubleSpinBox;
class QScrollArea;
class QSpinBox;
class QWidget;

namespace form_detail {

template <typename T, typename... Args>
T* named(const char* name, Args&&... args)
{
    auto* object = new T(std::forward<Args>(args)...);
    object->setObjectName(QString::fromLatin1(name));
    return object;
}

// Only the fields that are set change the box; the rest keep Qt's defaults.
struct SpinSpec
{
    std::optional<int> decimals = {};
    std::optional<double> minimum = {};
    std::optional<double> maximum = {};
    std::optional<double> step = {};
    bool adaptiveStep = false;
    std::optional<double> value = {};
};

void configure(QDoubleSpinBox* box, const SpinSpec& spec);
void configure(QSpinBox* box, const SpinSpec& spec);

QCheckBox* checkBox(const char* name, QWidget* parent, bool checked);
// A titled separator with its caption centred.
LabeledLine* separator(const char* name, QWidget* parent);
// A page whose rows cannot shrink, held in a scroll area that becomes the tab in its place.
QScrollArea* scrollable(const char* name, QWidget* page);

inline QSpacerItem* spacer(int width, int height, QSizePolicy::Policy horizontal, QSizePolicy::Policy vertical)
{
    return new QSpacerItem(width, height, horizontal, vertical);
}

inline QString tr(const char* text)
{
    return QCoreApplication::translate("VantorelMainWindow", text, nullptr);
}

} // namespace form_detail
