#pragma once

// Where users reach us, and the wording of the routine-diagnostics consent: kept here only, so
// the Support page, the consent box and their tests agree. The site itself is kWebsiteUrl
// (app/core), the supporter page kDonationPageUrl (ui/catalog).

#include "app/core/product_website.h"
#include "ui/catalog/docs_links.h"

#include <QString>

namespace support_contact {

inline constexpr char kWebsiteText[] = "www.vantorel.example";
inline constexpr char kContactUrl[] = "https://www.vantorel.example/contact";
inline constexpr char kSupportEmail[] = "support@vantorel.example";
inline constexpr char kSupporterText[] = "Kavro Supporters (Vantorel)";

// The consent box's text, translated in the main window's context.
inline constexpr char kRoutineDiagnosticsText[] = "Upload routine diagnostics (such as heartbeats)";

// The Support page's help text: the web site, the contact form, the support mailbox and the
// supporter page, one link each, translated in the main window's context.
QString supportInfoHtml();

} // namespace support_contact
