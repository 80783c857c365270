#pragma once

// A combo box whose closed face cuts the current text with an ellipsis instead of growing; the
// popup list still shows the full texts. Editable boxes and boxes without a current item paint as
// a plain QComboBox.

#include <QComboBox>

class ElidedComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit ElidedComboBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
