/*
 * Decides which form of a combo box's selection to store, and finds the row again from a stored
 * value. On capture, comboState reads a plain box itself and hands a SearchableComboBox to
 * searchableComboState. On restore, preferredComboStateKey picks the key to read and
 * comboIndexForValue turns stored data into a row, with no row at all when two would match.
 */
#include "settings/store/combo_box_state.h"

#include "settings/store/exact_numbers.h"
#include "settings/store/settings_layout.h"
#include "ui/eq_editor/variant_numbers.h"
#include "ui/widgets/searchable_combo_box.h"

#include <QVariantMap>

namespace {

// These are positions in the list that comboStateKeys() returns, so the numbers and that list's
// order must change together.
constexpr int kIndexKey = 0;
constexpr int kTextKey = 1;
constexpr int kDataKey = 2;

// SearchableComboBox::dataMode values.
constexpr int kDataModeAnyValue = 1;
constexpr int kDataModeText = 2;

bool isDataMode(int mode)
{
    return mode == kDataModeAnyValue || mode == kDataModeText;
}

bool holdsUsableValue(const QVariant& value)
{
    return value.isValid() && !value.isNull();
}

ComboState stateFor(int keyPosition, QVariant value)
{
    return {comboStateKeys().at(keyPosition), std::move(value)};
}

ComboState searchableComboState(const SearchableComboBox* box)
{
    const QModelIndex index = box->currentSourceIndex();
    // Outside the two data modes only the source row is stored, with -1 when nothing is current.
    if (!isDataMode(box->dataMode))
        return stateFor(kIndexKey, index.isValid() ? index.row() : -1);
    if (index.row() >= 0 && index.column() >= 0 && index.model() != nullptr) {
        const QVariant data = index.data(Qt::UserRole);
        // The placeholder keeps a current item without usable data apart from the case below,
        // where no item is current.
        return stateFor(kDataKey, holdsUsableValue(data) ? data : unidentifiedComboData());
    }
    // Nothing committed: stored data that the restore found no item for yet stays what is stored.
    return stateFor(kDataKey, box->property(kSettingsPendingCurrentDataProperty));
}

// Every item carries valid, non-null data that no earlier item carries too.
bool itemDataIdentifiesItems(const QComboBox* box)
{
    // Linear search in a list, because QVariant values of mixed types have no common order or
    // hash. Data 1, 2, 1 fails at row 2.
    QVariantList seen;
    seen.reserve(box->count());
    for (int row = 0; row < box->count(); ++row) {
        const QVariant data = box->itemData(row, Qt::UserRole);
        if (!holdsUsableValue(data) || seen.contains(data))
            return false;
        seen.append(data);
    }
    return true;
}

bool itemDataMatches(const QVariant& data, const QVariant& value, Qt::CaseSensitivity sensitivity)
{
    if (data.typeId() == QMetaType::QString && value.typeId() == QMetaType::QString)
        return data.toString().compare(value.toString(), sensitivity) == 0;
    // Unless both sides are numbers, the types must agree too: the text "5" does not match the
    // integer 5.
    if (metaTypeNumericClass(data.metaType()) == kNumericClassNone
        || metaTypeNumericClass(value.metaType()) == kNumericClassNone)
        return data.metaType() == value.metaType() && data == value;
    return variantsNumericallyEqual(data, value);
}

} // namespace

const QStringList& comboStateKeys()
{
    static const QStringList keys{QStringLiteral("currentIndex"), QStringLiteral("currentText"),
                                  QStringLiteral("currentData")};
    return keys;
}

ComboState comboState(const QComboBox* box)
{
    if (const auto* searchable = qobject_cast<const SearchableComboBox*>(box))
        return searchableComboState(searchable);

    const int index = box->currentIndex();
    // Text typed into an editable box may belong to no item or differ from the current one's, so
    // the text itself is stored and not the row.
    if (box->isEditable() && (index < 0 || box->currentText() != box->itemText(index)))
        return stateFor(kTextKey, box->currentText());
    if (index < 0)
        return stateFor(kIndexKey, index);
    // Data is stored only when it is unique in the whole list, since findComboIndex would refuse a
    // duplicate. Otherwise the text serves for an editable box and the row for a fixed one.
    if (itemDataIdentifiesItems(box))
        return stateFor(kDataKey, box->itemData(index, Qt::UserRole));
    if (box->isEditable())
        return stateFor(kTextKey, box->currentText());
    return stateFor(kIndexKey, index);
}

QStringList comboStateKeysFor(const QObject* object)
{
    // The key follows from the box's present state, so a changed dataMode changes the answer.
    if (const auto* searchable = qobject_cast<const SearchableComboBox*>(object))
        return {searchableComboState(searchable).key};
    return comboStateKeys();
}

QString preferredComboStateKey(const QObject* object, const QStringList& directKeys, const QStringList& inheritedKeys)
{
    const QStringList ownKeys = comboStateKeysFor(object);
    // The group is the outer loop, so closeness beats precision: a direct "currentIndex" wins over
    // an inherited "currentData".
    for (const QStringList* stored : {&directKeys, &inheritedKeys}) {
        for (int position : {kDataKey, kTextKey, kIndexKey}) {
            const QString& key = comboStateKeys().at(position);
            if (ownKeys.contains(key) && stored->contains(key))
                return key;
        }
    }
    return {};
}

QVariant comboItemData(const QComboBox* box, int row)
{
    // A null box fails this cast and is caught by the check further down.
    if (const auto* searchable = qobject_cast<const SearchableComboBox*>(box)) {
        const QModelIndex index = searchable->sourceIndex(row);
        return index.isValid() ? index.data(Qt::UserRole) : QVariant();
    }
    if (box == nullptr || row < 0 || row >= box->count())
        return {};
    return box->itemData(row, Qt::UserRole);
}

int findComboIndex(const QComboBox* box, const QVariant& value, Qt::CaseSensitivity sensitivity)
{
    if (box == nullptr || !value.isValid())
        return -1;
    const auto* searchable = qobject_cast<const SearchableComboBox*>(box);
    // QComboBox::count() is not virtual, so the count is asked through the derived pointer to fit
    // the source rows that comboItemData reads.
    const int rows = searchable != nullptr ? searchable->count() : box->count();
    int found = -1;
    for (int row = 0; row < rows; ++row) {
        const QVariant data = comboItemData(box, row);
        if (!data.isValid() || !itemDataMatches(data, value, sensitivity))
            continue;
        // The scan goes on after a first hit to detect this. Ignoring case, "a" against the data
        // "a", "b", "A" hits rows 0 and 2 and gives -1.
        if (found >= 0)
            return -1; // ambiguous: the value selects nothing
        found = row;
    }
    return found;
}

int comboIndexForValue(const QObject* object, const QVariant& value)
{
    const auto* box = qobject_cast<const QComboBox*>(object);
    if (box == nullptr)
        return -1;
    const auto* searchable = qobject_cast<const SearchableComboBox*>(box);
    const bool textData = searchable != nullptr && searchable->dataMode == kDataModeText;
    return findComboIndex(box, value, textData ? Qt::CaseInsensitive : Qt::CaseSensitive);
}

bool searchableComboAccepts(const QObject* object, const QVariant& value)
{
    const auto* searchable = qobject_cast<const SearchableComboBox*>(object);
    if (searchable == nullptr || !holdsUsableValue(value))
        return false;
    // This mode takes any valid, non-null value, the placeholder map included; the text mode below
    // takes strings only.
    if (searchable->dataMode == kDataModeAnyValue)
        return true;
    return searchable->dataMode == kDataModeText && value.typeId() == QMetaType::QString;
}

const QVariant& unidentifiedComboData()
{
    // A map is neither text nor number, so itemDataMatches finds it equal only to item data that
    // is the same map.
    static const QVariant placeholder(QVariantMap{{QStringLiteral("unidentified"), true}});
    return placeholder;
}
