#pragma once
// The monitor and system pages' readings that touch no control: the level
// slider's position for the encoder's level answer, and the system page's
// version text.
#include <optional>
#include <string>

// The slider position for a level answer (a real number, 0.0 to 1.0 for
// 0 to 100, the fraction dropped, cut to 0..100); none for an answer that
// is not a finite number.
std::optional<int> LevelSliderPosition(const std::string& answer);

// The "Version" row: the product word, ":", the local version file's first
// line, a blank, our tag, ":", this program's version and the build suffix.
std::string SystemVersionText(const std::string& productWord, const std::string& localVersion);
