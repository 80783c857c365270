#pragma once

// The maker's service that update checks, diagnostics and installation reports talk to, unless
// start-up is given another base URL.

#include <QUrl>

inline constexpr const char* kDefaultServiceAddress = "https://api.kavro.example/";

// kDefaultServiceAddress parsed in tolerant mode.
QUrl defaultServiceBaseUrl();
