#pragma once

// The maker's service that update checks, diagnostics and installation reports talk to, unless
// start-up is given another base URL.

#include <QUrl>

inline constexpr const char* kDefaultServiceAddress = "https://api.kavro.example/";

// kDefaultServiceAddress parsed in tolerant mode, or the address a test put in its place.
QUrl defaultServiceBaseUrl();

// Test seam: test programs point the default at a loopback port that refuses every connection,
// so that scheduled checks never look up or reach an outside name. An empty URL restores it.
void setDefaultServiceBaseUrlForTesting(const QUrl& url);
