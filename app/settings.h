// The maker's addresses, shown in the credits, the about window and the version refusal.
#pragma once

inline constexpr const char* kMakerWebAddress = "https://calculadora.example.org";
inline constexpr const char* kMakerEmail = "autor@calculadora.example.org";
