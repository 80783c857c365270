// SettingsBroker: the restore of a combo box, matched by the form its state was stored in.

#include "settings/store/settings_broker.h"

#include "settings/store/combo_box_state.h"
#include "settings/store/settings_fallback_guard.h"
#include "settings/store/settings_group_values.h"
#include "settings/store/settings_layout.h"
#include "settings/store/stored_widget_value.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QLineEdit>

namespace {

// Positions in the list that comboStateKeys() returns. They must follow the order of that list,
// because restoreComboBox picks its branch by comparing the stored key with the entry at each
// position.
constexpr int kComboIndexKey = 0;
constexpr int kComboTextKey = 1;
constexpr int kComboDataKey = 2;

// The state keys the store holds under prefix with a value that stands for something.
QStringList storedStateKeys(QSettings& store, const QString& prefix)
{
    QStringList keys;
    for (const QString& key : comboStateKeys()) {
        // An absent key gives an invalid variant; a stored null pointer counts as absent too, so
        // neither can be chosen over a form that holds something.
        const QVariant value = store.value(prefix + key);
        if (value.isValid() && value.typeId() != QMetaType::Nullptr)
            keys.append(key);
    }
    return keys;
}

// Selects a row: a source row of a searchable box, a plain row otherwise; -1 selects nothing.
void selectRow(QComboBox* box, int row)
{
    if (auto* searchable = qobject_cast<SearchableComboBox*>(box))
        searchable->setCurrentSourceIndex(searchable->sourceIndex(row));
    else
        box->setCurrentIndex(row);
}

int rowCount(const QComboBox* box)
{
    // The cast matters because QComboBox::count() is not virtual. The result bounds a stored
    // index, so it has to count the same rows that selectRow addresses.
    const auto* searchable = qobject_cast<const SearchableComboBox*>(box);
    return searchable != nullptr ? searchable->count() : box->count();
}

void setPendingData(QComboBox* box, const QVariant& data)
{
    box->setProperty(kSettingsPendingCurrentDataProperty, data);
}

} // namespace

// Reads the forms twice, first in the fallback mode in force and then with fallbacks off, so that
// the choice can tell the store's own keys from inherited ones. The inner block ends the guard
// before the choice is made.
QString SettingsBroker::storedComboStateKey(QSettings& store, const QComboBox* box, const QString& prefix)
{
    const QStringList inherited = storedStateKeys(store, prefix);
    QStringList direct;
    {
        const SettingsFallbackGuard guard(&store, kFallbacksOff);
        direct = storedStateKeys(store, prefix);
    }
    return preferredComboStateKey(box, direct, inherited);
}

bool SettingsBroker::restoreComboBox(QComboBox* box, const SettingsOptions& options, LoadReport& report)
{
    QSettings& store = *store_;
    auto* searchable = qobject_cast<SearchableComboBox*>(box);
    if (searchable != nullptr && searchable->searchActive)
        searchable->cancelSearch();

    const QStringList& keys = comboStateKeys();
    const QString key = storedComboStateKey(store, box, QString());
    const bool dataMode = searchable != nullptr && searchable->dataMode != 0;

    QVariant data;
    bool dataRefused = false;
    if (key == keys.at(kComboDataKey)) {
        const std::optional<QVariant> stored = storedWidgetValue(store, box, key);
        // A refused value is kept apart from a stored null: outside data mode the first ends in
        // the final false, the second clears the selection and counts as restored.
        dataRefused = !stored;
        data = stored.value_or(QVariant());
    }
    const bool acceptable =
        data.isValid() && !data.isNull() && (!dataMode || searchableComboAccepts(box, data));

    // In data mode an index or text is never applied. The box is cleared and the restore fails,
    // but a store that holds one of those forms leaves a marker as pending data instead of
    // nothing.
    if (dataMode && !acceptable) {
        selectRow(box, -1);
        const bool heldOtherForm = store.contains(keys.at(kComboIndexKey)) || store.contains(keys.at(kComboTextKey));
        setPendingData(box, heldOtherForm ? unidentifiedComboData() : QVariant());
        return false;
    }
    if (key == keys.at(kComboTextKey)) {
        const std::optional<QVariant> stored = storedWidgetValue(store, box, key);
        if (!stored)
            return false;
        const QString text = stored->toString();
        const int row = box->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (row >= 0) {
            box->setCurrentIndex(row);
            return true;
        }
        if (box->isEditable() && options.acceptUnknownComboText && searchable == nullptr) {
            box->setEditText(text);
            // The text has to be in place before this check, since hasAcceptableInput() judges
            // what the line edit holds now.
            const QLineEdit* edit = box->lineEdit();
            if (edit != nullptr && edit->validator() != nullptr && !edit->hasAcceptableInput())
                return false;
            ++report.adjustedCount;
            return true;
        }
        box->setCurrentIndex(-1);
        ++report.adjustedCount;
        return true;
    }
    if (key == keys.at(kComboIndexKey)) {
        const std::optional<QVariant> stored = storedWidgetValue(store, box, key);
        if (!stored)
            return false;
        const int index = stored->toInt();
        // With three rows, -1 to 2 pass, and -1 restores an empty selection. A 3 fails and leaves
        // the current selection as it is.
        if (index < -1 || index >= rowCount(box))
            return false;
        selectRow(box, index);
        return true;
    }
    if (key == keys.at(kComboDataKey) && !dataRefused) {
        if (acceptable) {
            const int row = comboIndexForValue(box, data);
            selectRow(box, row);
            // Data without a matching row selects nothing but is kept as pending data, and the
            // restore returns false; a match clears what was pending.
            setPendingData(box, row >= 0 ? QVariant() : data);
            return row >= 0;
        }
        selectRow(box, -1);
        setPendingData(box, QVariant());
        return true;
    }
    return false;
}
