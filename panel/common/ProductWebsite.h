#pragma once
// The product's web site, which the Help menu and the About box open.
inline constexpr const char* ProductWebsite = "https://www.kelvane.org/";
