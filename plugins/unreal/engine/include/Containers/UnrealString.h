#pragma once
#include <string>

#include "HAL/Platform.h"

// The engine's string, over a byte string (the stand-in's TCHAR is char).
class CORE_API FString {
public:
  FString() = default;
  FString(const TCHAR* text) : text_(text ? text : "") {}
  explicit FString(std::string text) : text_(std::move(text)) {}

  const TCHAR* operator*() const { return text_.c_str(); }
  const std::string& Str() const { return text_; }
  int32 Len() const { return static_cast<int32>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }

  FString& operator+=(const FString& other) {
    text_ += other.text_;
    return *this;
  }
  friend FString operator+(FString left, const FString& right) { return left += right; }
  friend bool operator==(const FString& a, const FString& b) { return a.text_ == b.text_; }

  // Path join: exactly one separator between the two parts, whether the
  // left ends with one, the right starts with one, or neither.
  friend CORE_API FString operator/(const FString& left, const FString& right);

private:
  std::string text_;
};
