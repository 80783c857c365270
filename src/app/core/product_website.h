#pragma once

// The program's web site: the Support page links to it, and the update dialog will too.

inline constexpr char kWebsiteUrl[] = "https://www.vantorel.example";
