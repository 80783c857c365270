#pragma once

// What the settings editor asks about a stored key so that it offers the same limits and choices
// as the form control that owns the key. Each lookup returns false when it cannot answer; the
// record is then not to be used.

#include <QList>
#include <QString>
#include <QVariant>
#include <Qt>

#include <utility>

struct NumericConstraints
{
    bool hasMinimum = false;
    bool hasMaximum = false;
    bool hasStep = false;
    double minimum = 0.0;
    double maximum = 0.0;
    double step = 0.0;
    int decimals = -1; // -1: the control has no decimals setting
};

struct ComboChoices
{
    QList<std::pair<QString, QVariant>> items; // (label, item data), in item order
    bool editable = false;                     // the combo accepts free text
    Qt::CaseSensitivity caseSensitivity = Qt::CaseSensitive; // how text data is matched
};

struct TextConstraints
{
    QString inputMask;
    QString validatorClass;   // empty without a validator
    QString validatorSummary; // "name=value" parts joined with ", "; possibly empty
};

class ConstraintsProvider
{
public:
    virtual ~ConstraintsProvider() = default;
    virtual bool numericConstraints(const QString& key, NumericConstraints& constraints) = 0;
    virtual bool comboChoices(const QString& key, ComboChoices& choices) = 0;
    virtual bool textConstraints(const QString& key, TextConstraints& constraints) = 0;
};
