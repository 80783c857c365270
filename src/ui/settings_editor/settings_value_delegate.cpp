/*
 * Creates, fills and reads back the editors of the tree's value column, chosen by the row's type
 * name and by the constraints of the control behind its key. Stored values travel from the model
 * through setEditorData() into the editor and through setModelData() back again. List text is
 * parsed on the way back; if that fails, the model is left alone and the editor is marked with a
 * property, a colour and a tooltip. SettingsTreeView reads that mark when the editor closes and
 * keeps the text, which initStyleOption() then paints in place of the stored value.
 */
#include "ui/settings_editor/settings_value_delegate.h"

#include "settings/store/combo_box_state.h"
#include "ui/settings_editor/settings_tree_model.h"
#include "ui/settings_editor/settings_tree_view.h"
#include "ui/widgets/rounded_double_spin_box.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QDateEdit>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTimeEdit>
#include <QToolTip>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The list editor's error state lives on the editor and ends with it.
constexpr const char* kParseErrorProperty = "_kavro_variantlist_parse_error";
// Holds the base colour from before the first refusal; while it is unset, the editor's present
// colour counts as the original.
constexpr const char* kOriginalBaseProperty = "_kavro_variantlist_original_base";
// The text a text editor was loaded with, for values that are not text themselves.
constexpr const char* kLoadedTextProperty = "_kavro_loaded_text";
const QColor kListErrorBase = QColor::fromRgba(0xFFFFEAEAu);

const QString kListType = QStringLiteral("QVariantList");
const QString kStringType = QStringLiteral("QString");

QString typeNameOf(const QModelIndex& index)
{
    return index.data(SettingsTreeModel::TypeNameRole).toString();
}

bool isFloating(const QVariant& value)
{
    return value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float;
}

// The view shows the message when the editor stays in front of the user; one that gives way
// leaves it to the page.
void markListRefused(QLineEdit* editor)
{
    // Saved only once per error state: a second refusal in the same editor would otherwise record
    // the error colour as the one to restore.
    if (!editor->property(kOriginalBaseProperty).isValid())
        editor->setProperty(kOriginalBaseProperty, editor->palette().color(QPalette::Base));
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Base, kListErrorBase);
    editor->setPalette(palette);
    editor->setProperty(kParseErrorProperty, true);
    // The view copies this tooltip as the refusal's message, so it has to be set before the editor
    // closes.
    editor->setToolTip(QStringLiteral("Invalid list; use comma or space separated values (optional [])."));
}

// The text a line edit shows for a value: a list of texts as the tree shows it, since it has no
// single text of its own.
QString lineEditText(const QVariant& value)
{
    return value.typeId() == QMetaType::QStringList ? SettingsTreeModel::valueText(value) : value.toString();
}

} // namespace

// Cuts the fraction off and holds the result within int: 2.9 gives 2 and 3e9 gives 2147483647. NaN
// and both infinities give 0, not a limit. The range is tested before the cast because casting a
// double that does not fit is undefined behaviour.
int clampToInt(double value)
{
    if (!std::isfinite(value))
        return 0;
    if (value >= 2147483647.0)
        return std::numeric_limits<int>::max();
    if (value <= -2147483648.0)
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

QString rowKey(const QModelIndex& index)
{
    return index.data(SettingsTreeModel::KeyRole).toString();
}

// Rows whose key has this ending hold a combo box item's data rather than its text, so both
// loading and storing take a different path for them.
bool isCurrentDataKey(const QModelIndex& index)
{
    return rowKey(index).endsWith(QStringLiteral("/props/currentData"), Qt::CaseSensitive);
}

// Turns text into a list whose element types follow the previous list position by position; beyond
// its end, or where that conversion fails, integers and then doubles are tried. With a previous
// list of one double, "1 2" gives the double 1 and the 64-bit integer 2. One bad element refuses
// the whole text: ok becomes false and the previous list is returned. ok may be null.
QVariantList parseVariantList(const QString& text, const QVariantList& previous, bool* ok)
{
    const auto fail = [&previous, ok] {
        if (ok != nullptr)
            *ok = false;
        return previous;
    };
    QString rest = text.trimmed();
    // Brackets come off only as a pair. In "[1, 2" the first part stays "[1", which is not a
    // number.
    if (rest.size() >= 2 && rest.startsWith(QLatin1Char('[')) && rest.endsWith(QLatin1Char(']')))
        rest = rest.mid(1, rest.size() - 2);
    // Blank text and "[]" are a valid empty list, not an error, even if the previous list had
    // elements.
    if (rest.trimmed().isEmpty()) {
        if (ok != nullptr)
            *ok = true;
        return {};
    }
    // A run of commas and blanks counts as one separator, so "1,, 2" has two parts.
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QStringList parts = rest.split(separators, Qt::SkipEmptyParts);
    // Reached by text made of separators alone, such as ",": it is not blank, yet holds no
    // element.
    if (parts.isEmpty())
        return fail();

    QVariantList list;
    list.reserve(parts.size());
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        // An invalid previous element has no type to offer, so its position is treated like a new
        // one.
        if (i < previous.size() && previous.at(i).metaType().isValid()) {
            QVariant converted(part);
            if (converted.convert(previous.at(i).metaType())) {
                // Text conversion takes "inf" and "nan" as numbers; no list of ours holds them.
                if (isFloating(converted) && !std::isfinite(converted.toDouble()))
                    return fail();
                list.append(converted);
                continue;
            }
        }
        // A dot or an exponent sends the part straight to the double branch, so "1e3" becomes the
        // double 1000. Whole numbers too large for 64 bits fail the integer attempt and end up as
        // doubles as well.
        const bool integerLike =
            !part.contains(QLatin1Char('.')) && !part.contains(QLatin1Char('e'), Qt::CaseInsensitive);
        if (integerLike) {
            bool isInteger = false;
            const qlonglong integer = part.toLongLong(&isInteger);
            if (isInteger) {
                list.append(integer);
                continue;
            }
        }
        bool isNumber = false;
        const double number = part.toDouble(&isNumber);
        if (!isNumber || !std::isfinite(number))
            return fail();
        list.append(number);
    }
    if (ok != nullptr)
        *ok = true;
    return list;
}

// Editors that never carried the mark answer false, since a missing property reads as an invalid
// variant; callers need not check the editor's kind.
bool holdsRefusedList(const QWidget* editor)
{
    return editor != nullptr && editor->property(kParseErrorProperty).toBool();
}

void showListParseMessage(QWidget* editor)
{
    // Shown at the middle of the editor's lower edge, and only while the editor is marked as
    // refused.
    if (holdsRefusedList(editor) && QGuiApplication::primaryScreen() != nullptr)
        QToolTip::showText(editor->mapToGlobal(QPoint(editor->width() / 2, editor->height())), editor->toolTip(),
                           editor);
}

// Brings a kept text back together with its error state, without parsing it again. Editors other
// than line edits are left as they are.
void showRefusedList(QWidget* editor, const QString& text)
{
    auto* edit = qobject_cast<QLineEdit*>(editor);
    if (edit == nullptr)
        return;
    edit->setText(text);
    edit->setCursorPosition(0);
    markListRefused(edit);
}

void clearListParseError(QWidget* editor)
{
    if (editor == nullptr)
        return;
    const QVariant base = editor->property(kOriginalBaseProperty);
    // The colour is restored only if the editor is marked and a colour was saved, so an editor
    // that was never refused keeps its palette.
    if (editor->property(kParseErrorProperty).toBool() && base.isValid() && base.canConvert<QColor>()) {
        QPalette palette = editor->palette();
        palette.setColor(QPalette::Base, base.value<QColor>());
        editor->setPalette(palette);
    }
    editor->setProperty(kParseErrorProperty, false);
    // Setting an invalid variant removes the saved colour, so that the next refusal records the
    // colour afresh.
    editor->setProperty(kOriginalBaseProperty, QVariant());
    editor->setToolTip(QString());
}

SettingsValueDelegate::SettingsValueDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

QWidget* SettingsValueDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                             const QModelIndex& index) const
{
    if (index.column() != 1)
        return nullptr;
    const QString typeName = typeNameOf(index);
    const QString key = rowKey(index);

    // Decided by type name before the constraints are asked, so a list row gets a text field
    // whatever its control offers.
    if (typeName == kListType) {
        auto* edit = new QLineEdit(parent);
        edit->setClearButtonEnabled(true);
        edit->setPlaceholderText(QStringLiteral("[0.0, 1.0, \u2026]"));
        edit->setToolTip(QStringLiteral("Numbers separated by commas or spaces, optionally in [ ]."));
        return edit;
    }
    if ((typeName == kStringType || isCurrentDataKey(index)) && constraints != nullptr) {
        ComboChoices choices;
        // A control without any items falls through to the editors by type below, instead of
        // leaving the user an empty box.
        if (constraints->comboChoices(key, choices) && !choices.items.isEmpty()) {
            auto* box = new QComboBox(parent);
            for (const auto& [text, data] : std::as_const(choices.items))
                box->addItem(text, data);
            box->setEditable(choices.editable);
            return box;
        }
    }

    if (typeName == QLatin1String("bool"))
        return new QCheckBox(parent);
    if (typeName == QLatin1String("int")) {
        auto* spin = new QSpinBox(parent);
        NumericConstraints limits;
        if (constraints != nullptr && constraints->numericConstraints(key, limits)) {
            if (limits.hasMinimum)
                spin->setMinimum(clampToInt(limits.minimum));
            if (limits.hasMaximum)
                spin->setMaximum(clampToInt(limits.maximum));
            // An integer box needs a whole step of at least 1: 0.25 becomes 1 and 2.5 becomes 3.
            if (limits.hasStep)
                spin->setSingleStep(clampToInt(std::round(std::max(limits.step, 1.0))));
        } else {
            // With no control to take limits from, any stored value must fit: the toolkit's
            // 0 to 99 would change it on the way through the editor.
            spin->setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        }
        return spin;
    }
    if (typeName == QLatin1String("double")) {
        auto* spin = new RoundedDoubleSpinBox(parent);
        NumericConstraints limits;
        if (constraints != nullptr && constraints->numericConstraints(key, limits)) {
            if (limits.hasMinimum)
                spin->setMinimum(limits.minimum);
            if (limits.hasMaximum)
                spin->setMaximum(limits.maximum);
            // A missing, zero or negative step falls back to 0.1, and a negative number of
            // decimals to 6.
            spin->setSingleStep(limits.hasStep && limits.step > 0.0 ? limits.step : 0.1);
            spin->setDecimals(limits.decimals >= 0 ? limits.decimals : 6);
        } else {
            spin->setDecimals(6);
            spin->setSingleStep(0.1);
            spin->setRange(std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max());
        }
        return spin;
    }
    if (typeName == QLatin1String("QDate"))
        return new QDateEdit(parent);
    if (typeName == QLatin1String("QTime"))
        return new QTimeEdit(parent);
    if (typeName == QLatin1String("QDateTime"))
        return new QDateTimeEdit(parent);
    if (typeName == kStringType) {
        auto* edit = new QLineEdit(parent);
        TextConstraints text;
        if (constraints != nullptr && constraints->textConstraints(key, text) && !text.inputMask.isEmpty())
            edit->setInputMask(text.inputMask);
        return edit;
    }
    // The label only displays; setModelData has no branch for it, so binary values cannot be
    // changed here.
    if (typeName == QLatin1String("QByteArray"))
        return new QLabel(parent);
    // Takes the types without an editor of their own, such as lists of texts and 64-bit numbers.
    // setModelData relies on the loaded text to leave them alone when unedited.
    return new QLineEdit(parent);
}

// The editor's class picks the branch, so the order of the casts matters: QDateEdit and QTimeEdit
// derive from QDateTimeEdit and must be tried before it. setModelData keeps the same order for the
// same reason.
void SettingsValueDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    const QVariant value = index.data(Qt::EditRole);
    const QString typeName = typeNameOf(index);
    if (auto* check = qobject_cast<QCheckBox*>(editor)) {
        check->setChecked(value.toBool());
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        spin->setValue(value.toInt());
    } else if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(editor)) {
        doubleSpin->setValue(value.toDouble());
    } else if (auto* date = qobject_cast<QDateEdit*>(editor)) {
        date->setDate(value.toDate());
    } else if (auto* time = qobject_cast<QTimeEdit*>(editor)) {
        time->setTime(value.toTime());
    } else if (auto* dateTime = qobject_cast<QDateTimeEdit*>(editor)) {
        dateTime->setDateTime(value.toDateTime());
    } else if (auto* box = qobject_cast<QComboBox*>(editor)) {
        const bool currentData = isCurrentDataKey(index);
        int found = -1;
        if (currentData) {
            ComboChoices choices;
            // The choices are asked for again only for their case rule; when the constraints know
            // none, the match is case sensitive.
            const bool known = constraints != nullptr && constraints->comboChoices(rowKey(index), choices);
            found = findComboIndex(box, value, known ? choices.caseSensitivity : Qt::CaseSensitive);
        } else {
            found = box->findText(value.toString(), Qt::MatchExactly | Qt::MatchCaseSensitive);
        }
        // For a currentData row without a match, -1 leaves nothing selected, and setModelData then
        // writes nothing, so the stored data survives opening and closing the editor.
        box->setCurrentIndex(found);
        // A stored text that is not among the items can still be shown, and kept, in an editable
        // box.
        if (found < 0 && box->isEditable() && !currentData)
            box->setEditText(value.toString());
    } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
        if (typeName == kListType) {
            // Comes before the text is set, so a freshly loaded value does not carry over the mark
            // of an earlier refusal.
            clearListParseError(edit);
            edit->setText(SettingsTreeModel::valueText(value));
            edit->setCursorPosition(0);
        } else {
            edit->setText(lineEditText(value));
            // Read back from the editor rather than taken from the value, so the later comparison
            // uses the text as the editor holds it. Plain strings need no such record.
            if (typeName != kStringType)
                edit->setProperty(kLoadedTextProperty, edit->text());
        }
    } else if (auto* label = qobject_cast<QLabel*>(editor);
               label != nullptr && typeName == QLatin1String("QByteArray")) {
        label->setText(QStringLiteral("Binary (%1 bytes)").arg(value.toByteArray().size()));
    }
}

void SettingsValueDelegate::setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const
{
    if (auto* check = qobject_cast<QCheckBox*>(editor)) {
        model->setData(index, check->isChecked(), Qt::EditRole);
    } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
        model->setData(index, spin->value(), Qt::EditRole);
    } else if (auto* doubleSpin = qobject_cast<QDoubleSpinBox*>(editor)) {
        model->setData(index, doubleSpin->value(), Qt::EditRole);
    } else if (auto* date = qobject_cast<QDateEdit*>(editor)) {
        model->setData(index, date->date(), Qt::EditRole);
    } else if (auto* time = qobject_cast<QTimeEdit*>(editor)) {
        model->setData(index, time->time(), Qt::EditRole);
    } else if (auto* dateTime = qobject_cast<QDateTimeEdit*>(editor)) {
        model->setData(index, dateTime->dateTime(), Qt::EditRole);
    } else if (auto* box = qobject_cast<QComboBox*>(editor)) {
        if (!isCurrentDataKey(index)) {
            model->setData(index, box->currentText(), Qt::EditRole);
        } else if (box->currentIndex() >= 0) {
            // Writes the item's data, not its visible text. With nothing selected the model is not
            // touched.
            model->setData(index, box->itemData(box->currentIndex(), Qt::UserRole), Qt::EditRole);
        }
    } else if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
        if (typeNameOf(index) == kListType) {
            bool ok = false;
            // The value now in the model supplies the element types. What is returned for bad text
            // is not used, as ok is checked first.
            const QVariantList list = parseVariantList(edit->text(), index.data(Qt::EditRole).toList(), &ok);
            if (!ok) {
                // Nothing reaches the model. The mark set here is what the view's closeEditor
                // looks for when it decides whether to keep the text.
                markListRefused(edit);
                return;
            }
            model->setData(index, list, Qt::EditRole);
            // Without the mark, closing the editor makes the view forget any refused text it kept
            // for this row.
            clearListParseError(edit);
            return;
        }
        // A value that is not text (a list of texts, a 64-bit number) only becomes text when the
        // user changed it; leaving the editor alone must not rewrite it.
        const QVariant loaded = edit->property(kLoadedTextProperty);
        // Opening a list of texts and leaving it unchanged ends here; writing it would replace the
        // list with one string.
        if (loaded.isValid() && loaded.toString() == edit->text())
            return;
        model->setData(index, edit->text(), Qt::EditRole);
    }
    // A QLabel shows a binary value, which is never written.
}

void SettingsValueDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    QStyledItemDelegate::initStyleOption(option, index);
    // With another kind of widget, or none, the option keeps the stored value's text.
    const auto* view = qobject_cast<const SettingsTreeView*>(option->widget);
    if (view == nullptr)
        return;
    if (const SettingsTreeView::RefusedText* refused = view->refusedTextAt(index)) {
        // Changes only what is painted; the model still holds the last accepted value.
        option->text = refused->text;
        option->backgroundBrush = kListErrorBase;
    }
}

void SettingsValueDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                                 const QModelIndex&) const
{
    // The editor fills the whole cell, whatever size it would prefer.
    editor->setGeometry(option.rect);
}
