#pragma once

// A label that shows a live value (a speed, an angle, a torque) gets a new text at every screen
// frame. QLabel::setText asks the label's layout to lay out again whatever the new text's size,
// and a laid out page makes its tab widget repaint whole: every frame would repaint the page.
//
// setReadoutText holds the label at a fixed size that only grows, to the largest text it has
// shown, so a text that fits repaints the label alone; only a wider text lays the page out again.
// Its place in its layout is aligned as the label aligns its text, so the text stays where it
// would be drawn in the whole cell. A change of font or style gives the label back its own minimum
// and maximum size, so the next text is measured afresh. GUI thread only.

class QLabel;
class QString;

void setReadoutText(QLabel* label, const QString& text);
