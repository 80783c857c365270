#pragma once

// One spelling per service endpoint: two spellings of the same base URL compare equal, and no
// credentials, query or fragment travel with it. Pure; any thread.

#include <QUrl>

// Scheme, host, a non-default port and the normalised path without a trailing slash.
QUrl canonicalApiUrl(const QUrl& url);
