#pragma once
#include <string>

#include "Containers/UnrealString.h"

// The engine's name: compared as text here (no name table is needed).
class CORE_API FName {
public:
  FName() = default;
  FName(const TCHAR* text) : text_(text ? text : "") {}
  explicit FName(const FString& text) : text_(text.Str()) {}

  FString ToString() const { return FString(text_); }
  bool IsNone() const { return text_.empty(); }
  friend bool operator==(const FName& a, const FName& b) { return a.text_ == b.text_; }
  friend bool operator<(const FName& a, const FName& b) { return a.text_ < b.text_; }

private:
  std::string text_;
};

inline const FName NAME_None;
