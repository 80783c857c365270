/*
 * Builds the support help as one HTML paragraph: the translated template is looked up first, then
 * its numbered places are filled with the addresses and link texts.
 */
#include "ui/support_contact.h"

#include <QCoreApplication>

namespace support_contact {

// All values go in through one arg() call, so a percent sign inside an inserted value is not taken
// for a place marker. %4 occurs twice, as mail target and visible text.
QString supportInfoHtml()
{
    // One translatable document; the addresses go in afterwards so a translation cannot change them.
    return QCoreApplication::translate(
               "VantorelMainWindow",
               "<html><head/><body><p align=\"center\">Visit <a href=\"%1\"><span style=\" text-decoration: "
               "underline; color:#2980b9;\">%2</span></a><br/>Reach us through our <a href=\"%3\"><span style=\" "
               "text-decoration: underline; color:#2980b9;\">contact form</span></a>, or email <a "
               "href=\"mailto:%4\"><span style=\" text-decoration: underline; color:#2980b9;\">%4</span></a><br/>"
               "Become a Supporter on <a href=\"%5\"><span style=\" text-decoration: underline; "
               "color:#2980b9;\">%6</span></a></p></body></html>",
               nullptr)
        .arg(QLatin1String(kWebsiteUrl), QLatin1String(kWebsiteText), QLatin1String(kContactUrl),
             QLatin1String(kSupportEmail), QLatin1String(kDonationPageUrl), QLatin1String(kSupporterText));
}

} // namespace support_contact
